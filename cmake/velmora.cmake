# Tests that need the source, build or program paths include <velmora_test_paths.h>.
# The paths live in that one generated header, not on every compile line, so that a
# build of the same commit in another folder hits the compiler cache for every
# other object.
set(VELMORA_TEST_PATHS_DIR ${PROJECT_BINARY_DIR}/generated/test_paths)

# velmora_test_program(<target>): a test program of the sanitizer build compiles its own
# code without optimisation, which halves the time to compile it; the libraries it
# tests keep the build's level.
function(velmora_test_program target)
    if(VELMORA_SANITIZE)
        target_compile_options(${target} PRIVATE -O0)
    endif()
endfunction()

# velmora_precompile(<target> [JSON] [<header>...]): with VELMORA_PCH, the heavy headers that nearly
# every file of the target parses (fmt, the standard containers, with JSON the JSON library, and
# the target's own common headers given) are compiled once for the target instead of once per
# file. A file still includes what it uses, which a build without it (the sanitizer build)
# checks. The JSON library is precompiled only where most files use it (the engine): a file that
# does not would still instantiate its templates. A target that compiles in one or two batches
# goes without (the program's core, and every library but the model, audio, mixer and engine
# libraries): making the precompiled header would cost it more than the parses it saves.
function(velmora_precompile target)
    if(VELMORA_PCH)
        cmake_parse_arguments(PCH "JSON" "" "" ${ARGN})
        set(json)
        if(PCH_JSON)
            set(json <nlohmann/json.hpp>)
        endif()
        target_precompile_headers(${target} PRIVATE
            ${json} <fmt/format.h>
            <algorithm> <filesystem> <functional> <map> <memory> <optional> <string> <string_view>
            <variant> <vector> ${PCH_UNPARSED_ARGUMENTS})
    endif()
endfunction()

# velmora_unity(<target>): with VELMORA_UNITY, the target's sources compile in batches of
# VELMORA_UNITY_BATCH, one translation unit each, so the headers every file parses and the
# templates every file instantiates (the JSON library, fmt, the engine's resolvers) cost once
# a batch instead of once a file. A file that clashes with another in its batch (a helper of
# the same name in an anonymous namespace) is named in SKIP_UNITY_BUILD_INCLUSION beside it.
function(velmora_unity target)
    if(VELMORA_UNITY)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                                   UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH})
    endif()
endfunction()

# velmora_discover_tests(<target> [WAITING <test>...] [OWN_USER <test>...]): the target's tests,
# one CTest test each. Each test takes one of the "cpus" test.sh gives ctest (as many as the
# machine has), so tests never crowd the cores; the WAITING ones (tests that mostly wait: for a
# module that hangs, a deadline, another process) take one of the "waits" instead, and wait
# beside the others rather than hold a core while they sleep (first, so that no wait is left
# for the end when ctest has no times of an earlier run). The OWN_USER ones run the program
# under a limit of processes as the user set aside for them, which counts every process of that
# user: they run one at a time. Without the resource file (a plain `ctest -jN`) every test takes
# one of the N places.
function(velmora_discover_tests target)
    cmake_parse_arguments(ARG "" "" "WAITING;OWN_USER" ${ARGN})
    set(named ${ARG_WAITING} ${ARG_OWN_USER})
    list(JOIN named ":" others)
    if(named)
        set(rest TEST_FILTER "-${others}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${rest} PROPERTIES RESOURCE_GROUPS cpus:1)
    if(ARG_WAITING)
        list(JOIN ARG_WAITING ":" waiting)
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${waiting}"
                             PROPERTIES RESOURCE_GROUPS waits:1 COST 1000)
    endif()
    if(ARG_OWN_USER)
        list(JOIN ARG_OWN_USER ":" own_user)
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${own_user}"
                             PROPERTIES RESOURCE_GROUPS cpus:1 RESOURCE_LOCK limited_user)
    endif()
endfunction()

# velmora_compile_fail_test(<test> <target> <file>): compiles <file> (syntax only) with the
# include folders and definitions of <target>, once with no case, which must compile, and once
# with each case the file names, which must fail as the case says (scripts/tests/compile_fail_test.sh).
function(velmora_compile_fail_test test target file)
    set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    set(defines "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    add_test(NAME ${test}
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/tests/compile_fail_test.sh ${file}
                     ${CMAKE_CXX_COMPILER} -std=c++20 "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
                     "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
             COMMAND_EXPAND_LISTS)
    set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS cpus:1)
endfunction()

# velmora_library(<name> [DEPS <target>...] [TEST_DEPS <target>...] [PRECOMPILE [JSON] [<header>...]]
#                 [WAITING_TESTS <test>...])
#
# Builds libs/<name> as the static library velmora_<name> from src/*.cpp, exports
# include/ and, when tests are on, builds tests/*.cpp into velmora_<name>_tests.
function(velmora_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;PRECOMPILE;WAITING_TESTS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    if(sources)
        add_library(velmora_${name} STATIC ${sources})
        target_include_directories(velmora_${name}
            PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
            PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(velmora_${name} PUBLIC ${ARG_DEPS})
        if(DEFINED ARG_PRECOMPILE OR "PRECOMPILE" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
            velmora_precompile(velmora_${name} ${ARG_PRECOMPILE})
        endif()
        velmora_unity(velmora_${name})
    else()
        # Headers only, so far.
        add_library(velmora_${name} INTERFACE)
        target_include_directories(velmora_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_link_libraries(velmora_${name} INTERFACE ${ARG_DEPS})
    endif()
    add_library(velmora::${name} ALIAS velmora_${name})
    if(VELMORA_TESTS)
        file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
        if(tests)
            add_executable(velmora_${name}_tests ${tests})
            target_include_directories(velmora_${name}_tests PRIVATE
                ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests ${VELMORA_TEST_PATHS_DIR})
            target_link_libraries(velmora_${name}_tests PRIVATE
                velmora_${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
            velmora_test_program(velmora_${name}_tests)
            velmora_discover_tests(velmora_${name}_tests WAITING ${ARG_WAITING_TESTS})
        endif()
    endif()
endfunction()
