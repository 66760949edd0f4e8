# Fails when an exported declaration of the public header (a line starting with
# BERTDRIVE_API) lacks a comment of its own: a comment ending on the line right above it and
# starting on a line of its own. A section comment ("/* ---- ...") or a group comment set off
# by a blank line does not count, nor does a comment trailing a line of code.
# Usage: cmake -DHEADER=include/bertdrive.h -P check_header_comments.cmake
cmake_minimum_required(VERSION 3.16)  # lists keep their empty elements (blank lines)

# Sets `out_bad` to the declarations without a comment of their own and `out_count` to the
# number of declarations found.
function(find_uncommented text out_bad out_count)
  # Characters that CMake lists treat specially would split or merge lines.
  string(REPLACE ";" "<sc>" text "${text}")
  string(REPLACE "[" "<lb>" text "${text}")
  string(REPLACE "]" "<rb>" text "${text}")
  string(REPLACE "\\" "<bs>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(LENGTH lines total)
  set(bad)
  set(count 0)
  set(index 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^BERTDRIVE_API ")
      math(EXPR count "${count}+1")
      if(line MATCHES "([A-Za-z_][A-Za-z0-9_]*) *\\(")
        set(name "${CMAKE_MATCH_1}")
      elseif(line MATCHES "([A-Za-z_][A-Za-z0-9_]*) *<sc>")
        set(name "${CMAKE_MATCH_1}")
      else()
        set(name "${line}")
      endif()
      set(own FALSE)
      if(index GREATER 0)
        math(EXPR above "${index}-1")
        list(GET lines ${above} previous)
        if(previous MATCHES "\\*/ *$")
          # Walk up to the line that opens the comment.
          set(at ${above})
          list(GET lines ${at} opening)
          while(NOT opening MATCHES "/\\*" AND at GREATER 0)
            math(EXPR at "${at}-1")
            list(GET lines ${at} opening)
          endwhile()
          if(opening MATCHES "^[ \t]*/\\*" AND NOT opening MATCHES "^[ \t]*/\\* *----")
            set(own TRUE)
          endif()
        endif()
      endif()
      if(NOT own)
        list(APPEND bad "${name}")
      endif()
    endif()
    math(EXPR index "${index}+1")
  endforeach()
  set(${out_bad} "${bad}" PARENT_SCOPE)
  set(${out_count} ${count} PARENT_SCOPE)
endfunction()

# The check must catch each way a declaration can go without its own comment.
set(sample [=[
/* ---- Section ---------------------------- */
BERTDRIVE_API int sectionOnly(void);
/* Its own comment. */
BERTDRIVE_API int commented(int values[8]);
BERTDRIVE_API int trailingOnly(void); /* trailing */
/* A group comment, set off by a blank line. */

BERTDRIVE_API int groupOnly(void);
/* A comment of
 * two lines. */
BERTDRIVE_API int twoLines(int a,
                           int b);
int code; /* trailing the line above */
BERTDRIVE_API extern bool flagWithout;
]=])
find_uncommented("${sample}" sample_bad sample_count)
set(expected "sectionOnly;trailingOnly;groupOnly;flagWithout")
if(NOT sample_count EQUAL 6 OR NOT "${sample_bad}" STREQUAL "${expected}")
  message(FATAL_ERROR "the check itself is broken: found ${sample_count} declarations, "
                      "flagged '${sample_bad}' instead of '${expected}'")
endif()

if(NOT DEFINED HEADER OR NOT EXISTS "${HEADER}")
  message(FATAL_ERROR "HEADER must name the public header")
endif()
file(READ "${HEADER}" text)
find_uncommented("${text}" bad count)
if(count EQUAL 0)
  message(FATAL_ERROR "no exported declarations found in ${HEADER}")
endif()
if(bad)
  message(FATAL_ERROR "exported declarations without a comment of their own: ${bad}")
endif()
message(STATUS "${count} exported declarations, each with its own comment")
