# Shared by the build and test scripts.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# KESTRUN_JOBS limits parallel compiles and tests (several builds sharing a machine).
jobs="${KESTRUN_JOBS:-$(nproc 2>/dev/null || echo 2)}"
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
