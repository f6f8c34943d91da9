# Writing files without following symbolic links out of the place the user
# named: an existing link counts as an existing file, and a file is written
# under a temporary name beside its target and renamed onto it, which
# replaces a link there by the file rather than writing through it.

# Whether each path is a symbolic link, also one whose target does not exist
# (Sys.readlink() gives "" for other files, NA for a path that is not there).
is_link <- function(path) {
  target <- Sys.readlink(path)
  !is.na(target) & nzchar(target)
}

# Whether each path exists as a file, a directory or a link (also a dangling
# one, which file.exists() does not see).
path_taken <- function(path) file.exists(path) | is_link(path)

# Where a link leads, for messages: its target as written, and whether that
# exists.
link_target <- function(path) {
  target <- Sys.readlink(path)
  if (file.exists(path)) target else sprintf("%s, which does not exist", target)
}

# Stops when `path` is a link that leads out of the directory `dir` (or to
# nothing), so that nothing is written through it; `what` names the path in
# the message.
refuse_link_out <- function(path, dir, what) {
  if (!is_link(path)) return(invisible(path))
  root <- normalizePath(dir, mustWork = FALSE)
  target <- normalizePath(path, mustWork = FALSE)
  inside <- file.exists(path) && startsWith(target, paste0(root, .Platform$file.sep))
  if (!inside) {
    stop(sprintf(paste0("%s '%s' is a link to %s, outside the directory '%s': nothing is ",
                        "written through it; remove the link or give another directory"),
                 what, path, link_target(path), root), call. = FALSE)
  }
  invisible(path)
}

# Writes `file` by writer(tmp), a function that writes a file at the path
# it is given, then renames the result onto `file`: a link at `file` is
# replaced by the written file and its target is left as it was, and an
# interruption leaves no half-written file under the name.
write_replacing <- function(file, writer, fileext = "") {
  tmp <- tempfile(paste0(".", basename(file), "-"), tmpdir = dirname(file), fileext = fileext)
  on.exit(unlink(tmp))
  writer(tmp)
  if (!file.exists(tmp) || !file.rename(tmp, file)) {
    stop(sprintf("cannot write '%s'", file), call. = FALSE)
  }
  invisible(file)
}
