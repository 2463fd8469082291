# Installs the Debian packages the project needs, only those that are missing.
# Sourced by ./test and ./run.

VELTA_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev qt6-translations-l10n
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-dejavu-core libudev-dev libcli11-dev nlohmann-json3-dev
    libcairo2-dev libpango1.0-dev poppler-utils
    dpkg-dev file desktop-file-utils
    ser2net cmark gettext
    g++-mingw-w64-x86-64-posix wine wine64 zip
)

velta_missing_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    echo "${missing[@]}"
}

velta_install() {
    local missing
    missing=$(velta_missing_packages "$@")
    [ -z "$missing" ] && return 0
    echo "Instaluji chybějící balíčky: $missing"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    $sudo apt-get install -y -qq --no-install-recommends $missing
}

velta_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
}
