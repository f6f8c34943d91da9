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
