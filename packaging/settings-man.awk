# Turns the shipped serwer.ini into the SETTINGS section of the manual page (a help2man include
# file), so that the file's own comments are the one description of its keys:
#   awk -f settings-man.awk serwer.ini > settings.h2m
# A comment block followed by keys describes those keys; one followed by a blank line, a section
# or nothing is a paragraph of its own. ";key=value" shows a default, "key=value" a value the
# package sets; a comment line indented by two spaces or more is an example, kept as it is.

function roff(text) {
  gsub(/\\/, "\\e", text)
  if (text ~ /^[.']/) text = "\\&" text
  return text
}

# Writes the comment lines gathered so far, examples unfilled with their indentation (.RS would
# end a tagged paragraph's indentation with its .RE).
function flush_text(    i, example) {
  example = 0
  for (i = 1; i <= n; i++) {
    if (lines[i] ~ /^  / && !example) {
      print ".nf"
      example = 1
    } else if (lines[i] !~ /^  / && example) {
      print ".fi"
      example = 0
    }
    print roff(lines[i])
  }
  if (example) print ".fi"
  n = 0
}

# A comment block that no key follows.
function flush_paragraph() {
  if (n == 0) return
  print ".PP"
  flush_text()
}

# The keys gathered for the current comment block, as one tagged paragraph.
function flush_keys() {
  if (tag == "") return
  print ".TP"
  print tag
  flush_text()
  tag = ""
}

function add_key(line, shipped,    eq, item) {
  eq = index(line, "=")
  item = "\\fB" roff(substr(line, 1, eq - 1)) "\\fR=" roff(substr(line, eq + 1))
  if (shipped) item = item " (set)"
  tag = tag == "" ? item : tag ", " item
}

BEGIN {
  n = 0
  tag = ""
  print "[SETTINGS]"
  print "The program folder's \\fBserwer.ini\\fR holds the server's settings. The package installs"
  print "it as \\fI/usr/share/zentavo-server/serwer.ini\\fR and copies it to"
  print "\\fI/var/lib/zentavo/serwer.ini\\fR when that file is missing. Below is that file, key by"
  print "key: \\fBkey\\fR=value shows the default of a key that the file leaves as a comment, or,"
  print "marked (set), the value that the file sets."
}

{ sub(/\r$/, "") }

/^[ \t]*$/ { flush_keys(); flush_paragraph(); next }

/^\[/ {
  flush_keys(); flush_paragraph()
  print ".SS " roff($0)
  next
}

/^;[^ ;=][^ =]*=/ { add_key(substr($0, 2), 0); next }

/^;/ {
  # A comment after keys starts the next block.
  flush_keys()
  text = substr($0, 2)
  sub(/^ /, "", text)
  lines[++n] = text
  next
}

/=/ { add_key($0, 1); next }

END { flush_keys(); flush_paragraph() }
