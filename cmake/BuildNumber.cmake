# KESTROVA_BUILD: the build number both programs report, their app folders' Info.json carry and the
# viewer's updater compares (an update is taken only when its build is greater).
# - KESTROVA_BUILD_NUMBER, when whoever builds a release sets it.
# - Else, in a git checkout, the number of commits up to HEAD: it only grows along one line of history,
#   so a later checkout is a greater build. Counted again whenever HEAD moves.
# - Else (sources without their history) 1: older than any counted build, so such a build never offers
#   an update to one made from a checkout, and takes any.
set(KESTROVA_BUILD_NUMBER "" CACHE STRING "The build number both programs report (empty: counted from git, else 1)")
if(KESTROVA_BUILD_NUMBER)
    # Info.json's build reads as an unsigned 32-bit number; nine digits always fit.
    if(NOT KESTROVA_BUILD_NUMBER MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$")
        message(FATAL_ERROR "KESTROVA_BUILD_NUMBER must be a whole number from 1 to 999999999")
    endif()
    set(KESTROVA_BUILD "${KESTROVA_BUILD_NUMBER}")
else()
    set(KESTROVA_BUILD 1)
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" RESULT_VARIABLE failed OUTPUT_VARIABLE counted
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" RESULT_VARIABLE noGitDir OUTPUT_VARIABLE gitDir
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(NOT failed AND counted MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$")
            set(KESTROVA_BUILD "${counted}")
            # HEAD's log gains a line at every commit, checkout, merge and reset.
            if(NOT noGitDir AND EXISTS "${gitDir}/logs/HEAD")
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${gitDir}/logs/HEAD")
            endif()
        endif()
    endif()
endif()
message(STATUS "Kestrova build ${KESTROVA_BUILD}")
