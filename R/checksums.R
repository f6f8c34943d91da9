# SHA-256 checksums of files and of R values, through the digest package:
# the keys of stored task results, and wherever a file's content must be
# recognised again.

# The SHA-256 of each file's content as lowercase hex, named by the paths;
# NA for a path that is not a readable file.
file_sha256 <- function(paths) {
  vapply(paths, function(p) {
    if (!file.exists(p) || dir.exists(p)) return(NA_character_)
    tryCatch(digest::digest(file = p, algo = "sha256"), error = function(e) NA_character_)
  }, character(1))
}

# The SHA-256 of an R value, from its serialisation without the header
# (which names the R version that wrote it), so that the same value gives
# the same key in every session.
object_sha256 <- function(x) digest::digest(x, algo = "sha256", serializeVersion = 3)

# The inputs of a case as read: one row per input (`role`: peaks,
# references, frequencies), its file (`NA` for a table given in R) and the
# SHA-256 of what was read (of the file, or of the R table's value), so that
# a report names exactly the files its result comes from.
input_checksums <- function(...) {
  inputs <- Filter(Negate(is.null), list(...))
  if (!length(inputs)) {
    return(data.frame(role = character(), file = character(), sha256 = character(),
                      stringsAsFactors = FALSE))
  }
  is_file <- vapply(inputs, function(x) is.character(x) && length(x) == 1 && !is.na(x) &&
                                          file.exists(x), logical(1))
  data.frame(role = names(inputs),
             file = vapply(seq_along(inputs), function(i) {
               if (is_file[i]) normalizePath(inputs[[i]]) else NA_character_
             }, character(1)),
             sha256 = vapply(seq_along(inputs), function(i) {
               if (is_file[i]) unname(file_sha256(inputs[[i]])) else object_sha256(inputs[[i]])
             }, character(1)),
             stringsAsFactors = FALSE, row.names = NULL)
}
