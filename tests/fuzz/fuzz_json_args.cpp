// The lenient argument read, the rule of a write's arguments and the value reads of every
// argument name a command reads, then the writer, on arbitrary text.
#include <cstdint>
#include <string_view>

#include "server/json_writer.h"
#include "server/request_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto args = zentavo::ParseArgs(text);
  (void)zentavo::ArgsMeet(zentavo::ArgsRule::write, args);
  if (!args) return 0;
  for (const char* name : {"action", "p1", "p2", "q0", "q1", "q2", "q3", "q10", "q11", "q12", "q13", "q14",
                           "q15", "q16", "q17", "q20", "q21", "token", "id", ""}) {
    (void)zentavo::ArgInt(*args, name);
    (void)zentavo::ArgText(*args, name);
    (void)zentavo::ArgBool(*args, name);
    (void)zentavo::ArgWholeNumber(*args, name);
  }
  (void)zentavo::HasControlCharacter(text);
  (void)zentavo::WriteJson(*args);
  return 0;
}
