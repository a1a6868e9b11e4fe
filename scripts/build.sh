# Sourced by the scripts that build. Ninja makes every build: make cannot
# build in a checkout whose path holds a colon. A build folder that another
# generator made earlier is made again.
export CMAKE_GENERATOR=Ninja

fresh_build_folder() {
    local cache=$1/CMakeCache.txt
    if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
        rm -rf "$1"
    fi
}
