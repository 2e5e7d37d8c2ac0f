# Writes the page's Font Awesome sheet: the package's all.min.css with only the
# icons that the page's files name.
#   cmake -DSHEET=all.min.css -DSOURCES=a.html,b.js -DOUT=… -P this file
# Every other rule (the licence, the base classes, the faces and the styles)
# is kept as it stands. An icon rule is `.fa-name:before{content:"…"}`, its
# aliases joined to it by commas; it is kept when the page names any of them.
# No other rule of the sheet sets `content`, so the kept rules lose nothing by
# standing together where the first icon rule stood.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "," ";" sources "${SOURCES}")
set(named "")
foreach(source ${sources})
  file(READ ${source} text)
  string(REGEX MATCHALL "fa-[a-z0-9-]+" found "${text}")
  list(APPEND named ${found})
endforeach()
list(REMOVE_DUPLICATES named)

file(READ ${SHEET} sheet)
set(icon_rule "\\.fa-[a-z0-9-]+:before(,\\.fa-[a-z0-9-]+:before)*{content:\"[^\"]*\"}")
string(REGEX MATCHALL "${icon_rule}" rules "${sheet}")
list(LENGTH rules rule_count)
if(rule_count LESS 1000)
  message(FATAL_ERROR "${SHEET} holds ${rule_count} icon rules; its format is not the one this script reads.")
endif()
list(GET rules 0 first_rule)
string(FIND "${sheet}" "${first_rule}" first_at)
string(SUBSTRING "${sheet}" 0 ${first_at} before_icons)
string(SUBSTRING "${sheet}" ${first_at} -1 from_icons)
string(REGEX REPLACE "${icon_rule}" "" after_icons "${from_icons}")

set(kept "")
foreach(rule ${rules})
  string(REGEX MATCHALL "fa-[a-z0-9-]+" names "${rule}")
  foreach(name ${names})
    if(name IN_LIST named)
      string(APPEND kept "${rule}")
      break()
    endif()
  endforeach()
endforeach()
file(WRITE ${OUT}.tmp "${before_icons}${kept}${after_icons}")
file(RENAME ${OUT}.tmp ${OUT})
