# The release date comes from NEWS.md, whose first heading must name the
# version in project(): "## 1.65.1 (2026-12-31)". A version raised without
# its entry stops here rather than shipping a manual page or package
# changelog with no date.
#   MARBEX_RELEASE_DATE        2026-12-31
#   MARBEX_RELEASE_DATE_RFC2822  Thu, 31 Dec 2026 00:00:00 +0000 (Debian changelogs)
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS.md marbex_news_headings REGEX "^## ")
list(GET marbex_news_headings 0 marbex_news_first)
string(REPLACE "." "\\." marbex_version_pattern "${PROJECT_VERSION}")
if(NOT marbex_news_first MATCHES "^## ${marbex_version_pattern} \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
  message(FATAL_ERROR "NEWS.md must begin with the entry of version ${PROJECT_VERSION}, headed "
                      "\"## ${PROJECT_VERSION} (YYYY-MM-DD)\"; its first heading is \"${marbex_news_first}\".")
endif()
set(MARBEX_RELEASE_DATE "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3}")
set(marbex_year_text "${CMAKE_MATCH_1}")

# The day of the week by Zeller's congruence (0 = Saturday).
math(EXPR marbex_year "${CMAKE_MATCH_1}")
math(EXPR marbex_month "${CMAKE_MATCH_2}")  # math() drops the leading zero
math(EXPR marbex_day "${CMAKE_MATCH_3}")
if(marbex_month LESS 1 OR marbex_month GREATER 12 OR marbex_day LESS 1 OR marbex_day GREATER 31)
  message(FATAL_ERROR "NEWS.md: ${MARBEX_RELEASE_DATE} is not a date")
endif()
set(marbex_m ${marbex_month})
set(marbex_y ${marbex_year})
if(marbex_m LESS 3)
  math(EXPR marbex_m "${marbex_m} + 12")
  math(EXPR marbex_y "${marbex_y} - 1")
endif()
math(EXPR marbex_weekday "(${marbex_day} + (13 * (${marbex_m} + 1)) / 5 + ${marbex_y} % 100 + (${marbex_y} % 100) / 4 + (${marbex_y} / 100) / 4 + 5 * (${marbex_y} / 100)) % 7")
set(marbex_weekday_names Sat Sun Mon Tue Wed Thu Fri)
list(GET marbex_weekday_names ${marbex_weekday} marbex_weekday_name)
math(EXPR marbex_month_index "${marbex_month} - 1")
set(marbex_month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET marbex_month_names ${marbex_month_index} marbex_month_name)
set(MARBEX_RELEASE_DATE_RFC2822
    "${marbex_weekday_name}, ${marbex_day} ${marbex_month_name} ${marbex_year_text} 00:00:00 +0000")
