# Joins the page script's parts (PARTS, in order) into OUTPUT as one immediately run strict function, so
# the parts share their names without leaking any onto the window.
set(text "/* Zerbanix Mail page script. Joined at build time from web/mail-v2/. */\n(function () {\n'use strict';\n")
foreach(part IN LISTS PARTS)
  file(READ ${part} content)
  get_filename_component(name ${part} NAME)
  string(APPEND text "\n// ---- ${name} ----\n${content}")
endforeach()
string(APPEND text "})();\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
