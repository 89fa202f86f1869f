# The release date comes from NEWS.md, whose first heading must name the
# version in project(): "## 1.65.1 (2026-12-31)". A version raised without
# its entry stops here rather than shipping a manual page or package
# changelog with no date. Sets MARBEX_RELEASE_DATE (2026-12-31).
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS.md marbex_news_headings REGEX "^## ")
list(GET marbex_news_headings 0 marbex_news_first)
string(REPLACE "." "\\." marbex_version_pattern "${PROJECT_VERSION}")
if(NOT marbex_news_first MATCHES "^## ${marbex_version_pattern} \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
  message(FATAL_ERROR "NEWS.md must begin with the entry of version ${PROJECT_VERSION}, headed "
                      "\"## ${PROJECT_VERSION} (YYYY-MM-DD)\"; its first heading is \"${marbex_news_first}\".")
endif()
set(MARBEX_RELEASE_DATE "${CMAKE_MATCH_1}")

# A YYYY-MM-DD date as Debian changelogs write it, at midnight UTC:
# "Thu, 31 Dec 2026 00:00:00 +0000".
function(marbex_rfc2822_date iso_date out_var)
  if(NOT iso_date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "not a YYYY-MM-DD date: ${iso_date}")
  endif()
  set(year_text ${CMAKE_MATCH_1})
  set(day_text ${CMAKE_MATCH_3})
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2}")  # math() drops the leading zero
  math(EXPR day "${CMAKE_MATCH_3}")
  if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
    message(FATAL_ERROR "not a date: ${iso_date}")
  endif()
  # The day of the week by Zeller's congruence (0 = Saturday), which counts
  # January and February as months 13 and 14 of the year before.
  set(m ${month})
  set(y ${year})
  if(m LESS 3)
    math(EXPR m "${m} + 12")
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${day} + (13 * (${m} + 1)) / 5 + ${y} % 100 + (${y} % 100) / 4 + (${y} / 100) / 4 + 5 * (${y} / 100)) % 7")
  set(weekday_names Sat Sun Mon Tue Wed Thu Fri)
  list(GET weekday_names ${weekday} weekday_name)
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month_index "${month} - 1")
  list(GET month_names ${month_index} month_name)
  set(${out_var} "${weekday_name}, ${day_text} ${month_name} ${year_text} 00:00:00 +0000" PARENT_SCOPE)
endfunction()
