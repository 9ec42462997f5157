# Every target of ours links this: warnings on, and none may be left.
add_library(gpsclock_warnings INTERFACE)
target_compile_options(gpsclock_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
