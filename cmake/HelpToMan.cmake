# cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DVERSION=x.y.z -DOUT=file -P HelpToMan.cmake
# Writes a section-1 manual page whose description is the program's own
# --help text, so that the page never says other than the program.
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME} --help failed (${rc}): ${err}")
endif()
string(STRIP "${help}" help)
# roff: a backslash is written \e, a minus \-, and a line may not start with
# a control character.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
# An empty line inside .nf would end the paragraph: keep the block whole.
string(REGEX REPLACE "\n\n" "\n.sp\n" help "${help}")
string(REPLACE "-" "\\-" name_escaped "${NAME}")
string(REPLACE "-" "\\-" summary_escaped "${SUMMARY}")
file(WRITE "${OUT}" ".TH ${NAME} 1 \"\" \"Ulvane Programmer ${VERSION}\" \"User Commands\"
.SH NAME
${name_escaped} \\- ${summary_escaped}
.SH DESCRIPTION
.nf
${help}
.fi
.SH SEE ALSO
.BR ulvane\\-programmer (1)
")
