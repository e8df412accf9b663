# SPDX-License-Identifier: GPL-3.0-or-later
# Our own code builds with warnings as errors; third-party headers come in as system includes.
function(voxlet_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wold-style-cast -Wcast-align -Woverloaded-virtual -Werror)
endfunction()
