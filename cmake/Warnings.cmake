# One warning set for every target of the project.
function(velta_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
        -Wcast-align -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations -Wconversion)
    if(VELTA_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
