# Run as a script at build time: copies a manual page with the build's version
# in its title line (so that no page states another version than --version)
# and compresses it the way man(1) and Debian packages expect, without a time
# stamp, so that the same page gives the same bytes.
#
#   cmake -DSOURCE=page.1 -DOUTPUT=dir/page.1 -DVERSION=x.y.z -P CompressManPage.cmake
file(READ "${SOURCE}" text)
string(REGEX REPLACE "(\n?\\.TH [^\n]*\"waveform toolset)[^\"]*\"" "\\1 ${VERSION}\"" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
execute_process(COMMAND gzip -9nf "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${OUTPUT} failed: ${status}")
endif()
