# What the Windows build takes from the build machine: the header-only libraries (CLI11,
# nlohmann/json) through a folder of their own, since the host's /usr/include must not come
# before MinGW's headers, and GoogleTest built from Debian's sources.
set(VELTA_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VELTA_HOST_HEADERS})
foreach(folder CLI nlohmann)
    if(NOT EXISTS /usr/include/${folder})
        message(FATAL_ERROR "/usr/include/${folder} is missing (libcli11-dev, nlohmann-json3-dev)")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${VELTA_HOST_HEADERS}/${folder} SYMBOLIC)
endforeach()

add_library(velta_host_headers INTERFACE)
target_include_directories(velta_host_headers SYSTEM INTERFACE ${VELTA_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS velta_host_headers)
add_library(CLI11::CLI11 ALIAS velta_host_headers)
set(CLI11_FOUND TRUE)

if(VELTA_BUILD_TESTS)
    set(VELTA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${VELTA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # GoogleTest's own build names its targets GTest::gtest and GTest::gtest_main too.
endif()
