-- wrk: every request with an Idempotency-Key of its own, so that each is a new write that the
-- server keeps a key for (bench/writes/run.sh, step 5). Each thread runs its own copy of this
-- script: setup numbers them, so that two threads never send the same key.
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end

local n = 0
local run = tostring(os.time())

request = function()
  n = n + 1
  local headers = {}
  for name, value in pairs(wrk.headers) do headers[name] = value end
  headers["Idempotency-Key"] = run .. "-" .. id .. "-" .. n
  return wrk.format(nil, nil, headers)
end
