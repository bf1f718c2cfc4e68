# cmake -DSVG=in.svg -DICO=out.ico -P SvgToIco.cmake
# The Windows icon from the application's SVG. ImageMagick here has no SVG
# reader, so the few shapes the icon is made of (rect, path, and the fill of
# a <g> around them) become ImageMagick draw primitives; anything else in
# the SVG is an error rather than a silently different icon.
file(READ ${SVG} svg)
string(REGEX REPLACE "[\r\n\t ]+" " " svg "${svg}")
string(REGEX MATCHALL "<[/]?[a-z]+[^>]*>" tags "${svg}")

function(attr tag name out)
  if(tag MATCHES " ${name}=\"([^\"]*)\"")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(group_fill "")
set(draw "")
foreach(tag IN LISTS tags)
  if(tag MATCHES "^<(svg|/svg)")
    continue()
  elseif(tag MATCHES "^<g")
    attr("${tag}" fill group_fill)
  elseif(tag MATCHES "^</g")
    set(group_fill "")
  elseif(tag MATCHES "^<rect")
    foreach(a x y width height rx fill)
      attr("${tag}" ${a} ${a})
    endforeach()
    if(fill STREQUAL "")
      set(fill "${group_fill}")
    endif()
    math(EXPR x1 "${x} + ${width} - 1")
    math(EXPR y1 "${y} + ${height} - 1")
    if(rx STREQUAL "")
      string(APPEND draw " fill '${fill}' stroke none rectangle ${x},${y} ${x1},${y1}")
    else()
      string(APPEND draw " fill '${fill}' stroke none roundrectangle ${x},${y} ${x1},${y1} ${rx},${rx}")
    endif()
  elseif(tag MATCHES "^<path")
    foreach(a d fill stroke stroke-width stroke-linecap stroke-linejoin)
      attr("${tag}" ${a} ${a})
    endforeach()
    string(APPEND draw " fill ${fill} stroke '${stroke}' stroke-width ${stroke-width}"
                       " stroke-linecap ${stroke-linecap} stroke-linejoin ${stroke-linejoin} path '${d}'")
  else()
    message(FATAL_ERROR "${SVG}: no rule to draw ${tag}")
  endif()
endforeach()

execute_process(COMMAND convert -size 128x128 xc:none -draw "${draw}"
                        -define icon:auto-resize=64,48,32,16 ${ICO}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "convert could not make ${ICO}")
endif()
