#!/usr/bin/env bash
# Installs what the scheduler tests and benchmarks need beyond the package's
# own dependencies: Debian's Slurm (slurm-wlm: slurmctld, slurmd and the
# client commands) and munge, and the R packages batchtools and
# future.batchtools (Debian's builds; from the R session's repositories
# where Debian has none). The package itself works without them.
#   tools/install-scheduler.sh
set -euo pipefail

r_pkgs=(batchtools future.batchtools)
deb_pkgs=(slurm-wlm munge r-cran-batchtools r-cran-future.batchtools)

missing_r() {
  Rscript -e "p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])" \
    "${r_pkgs[@]}" 2>/dev/null || echo "${r_pkgs[*]}"
}
have_slurm() { PATH="$PATH:/usr/sbin:/sbin" command -v slurmctld >/dev/null 2>&1 &&
               PATH="$PATH:/usr/sbin:/sbin" command -v munged >/dev/null 2>&1; }

if [ -z "$(missing_r)" ] && have_slurm; then exit 0; fi
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing with apt: ${deb_pkgs[*]}"
  env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # Without systemd the packages' services are not started; tools/slurm-start.sh starts them.
  env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${deb_pkgs[@]}" >/dev/null
fi
missing=$(missing_r)
if [ -n "$missing" ]; then
  echo "installing from the R session's repositories: $missing"
  # shellcheck disable=SC2086
  Rscript -e "install.packages(commandArgs(TRUE), repos = getOption('repos'))" $missing
fi
missing=$(missing_r)
if [ -n "$missing" ]; then echo "could not install: $missing" >&2; exit 1; fi
have_slurm || { echo "Slurm and munge are not installed (Debian: apt-get install slurm-wlm munge)" >&2; exit 1; }
