# Reading one data file of a CRAN package's source, shared by the data-raw
# scripts that take published data from a package (only the data are taken):
#   source("data-raw/cran-data.R")
# The source package comes from the repositories R is set up with
# (getOption("repos")). Where none is set (R's placeholder "@CRAN@"), set one
# first, for instance with options(repos = c(CRAN = "<a CRAN mirror>")) in
# ~/.Rprofile, or choose one with chooseCRANmirror().

# The repositories to download from; an error that says how to set one where
# there is none.
cran_repos <- function() {
  repos <- getOption("repos")
  repos <- repos[!is.na(repos) & nzchar(repos) & repos != "@CRAN@"]
  if (!length(repos)) {
    stop("no package repository is set (getOption(\"repos\") has only the placeholder ",
         "\"@CRAN@\"): set one with options(repos = c(CRAN = \"<a CRAN mirror>\")) ",
         "or chooseCRANmirror()", call. = FALSE)
  }
  repos
}

# The file `path` (relative to the package's top directory, e.g.
# "inst/extdata/kit.txt") of the source of CRAN package `package`, extracted
# under a temporary directory; its attribute "version" is the package's
# version, for the header of the file written from it.
cran_data_file <- function(package, path) {
  tmp <- tempfile("cran-data-")
  dir.create(tmp)
  src <- utils::download.packages(package, destdir = tmp, type = "source",
                                  repos = cran_repos())[1, 2]
  version <- sub(sprintf("^%s_(.*)\\.tar\\.gz$", package), "\\1", basename(src))
  file <- file.path(package, path)
  utils::untar(src, files = file, exdir = tmp)
  if (!file.exists(file.path(tmp, file))) stop(package, " ", version, " has no file ", path)
  structure(file.path(tmp, file), version = version)
}

# The data set `name` of the package's data/ directory (an .rda file), with
# the attribute "version".
cran_data_set <- function(package, name) {
  file <- cran_data_file(package, file.path("data", paste0(name, ".rda")))
  env <- new.env()
  load(file, envir = env)
  structure(env[[name]], version = attr(file, "version"))
}
