# The chat server that the settings dialog offers on a first start.
set(KESTROVIA_DEFAULT_HOST "localhost" CACHE STRING "Default chat server host name in the settings dialog")
target_compile_definitions(kestrovia_shell PRIVATE "KESTROVIA_DEFAULT_HOST=\"${KESTROVIA_DEFAULT_HOST}\"")
