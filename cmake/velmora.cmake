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

# velmora_library(<name> [DEPS <target>...] [TEST_DEPS <target>...])
#
# Builds libs/<name> as the static library velmora_<name> from src/*.cpp, exports
# include/ and, when tests are on, builds tests/*.cpp into velmora_<name>_tests.
function(velmora_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    if(sources)
        add_library(velmora_${name} STATIC ${sources})
        target_include_directories(velmora_${name}
            PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
            PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(velmora_${name} PUBLIC ${ARG_DEPS})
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
            gtest_discover_tests(velmora_${name}_tests DISCOVERY_TIMEOUT 60)
        endif()
    endif()
endfunction()
