#!/usr/bin/env bash
# Installs what building and testing the package needs, when it is missing:
# Debian's builds of the R packages where we are root on Debian, CRAN otherwise.
set -euo pipefail

r_pkgs=(Rcpp RcppArmadillo BH testthat)
deb_pkgs=(r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-bh r-cran-testthat)

missing=$(Rscript -e "p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])" "${r_pkgs[@]}" 2>/dev/null || echo "${r_pkgs[*]}")
[ -z "$missing" ] && exit 0

echo "installing missing R packages: $missing"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${deb_pkgs[@]}" >/dev/null
else
  # shellcheck disable=SC2086
  Rscript -e "install.packages(commandArgs(TRUE), repos = 'https://cloud.r-project.org')" $missing
fi
