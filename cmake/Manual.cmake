# Renders one language's manual from Markdown into a standalone HTML page (cmark).
#   cmake -DCMARK=... -DIN=cs.md -DOUT=cs.html -DLANG=cs -P Manual.cmake
# The manual is the project's own text: its section anchors are raw HTML, so cmark keeps it.
execute_process(COMMAND ${CMARK} --unsafe ${IN} OUTPUT_VARIABLE body RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmark failed on ${IN}")
endif()
string(REGEX MATCH "<h1>[^<]*</h1>" heading "${body}")
string(REGEX REPLACE "</?h1>" "" title "${heading}")
file(WRITE ${OUT} "<!DOCTYPE html>
<html lang=\"${LANG}\">
<head><meta charset=\"utf-8\"><title>${title}</title></head>
<body>
${body}</body>
</html>
")
