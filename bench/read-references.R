# The time to read a database of 10^5 references (GlobalFiler, one row per
# person and marker as a genotyping program exports it, the Y rows of women
# empty), against read.csv() on the same file and against the reader of
# another revision, loaded from git in the same run.
#
#   Rscript bench/read-references.R [lib] [baseline revision, default main]
#
# Run from the package's top directory.
suppressPackageStartupMessages(library(peakgamma, lib.loc = commandArgs(TRUE)[1]))
baseline <- if (length(commandArgs(TRUE)) > 1) commandArgs(TRUE)[2] else "main"
n_people <- 1e5
set.seed(1)
kit <- kit_markers("GlobalFiler")
freqs <- read_frequencies("norway")
path <- tempfile(fileext = ".csv")
rows <- lapply(kit$marker, function(mk) {
  man <- sample(c(TRUE, FALSE), n_people, replace = TRUE)
  if (kit$type[kit$marker == mk] == "STR") {
    f <- freqs[[mk]]
    a <- matrix(sample(names(f), 2 * n_people, replace = TRUE, prob = f), ncol = 2)
  } else if (mk == "AMEL") {
    a <- cbind("X", ifelse(man, "Y", "X"))
  } else {
    a <- cbind(ifelse(man, if (mk == "Yindel") "2" else "10", ""), "")
  }
  data.frame(person = sprintf("P%06d", seq_len(n_people)), marker = mk,
             allele1 = a[, 1], allele2 = a[, 2])
})
db <- do.call(rbind, rows)
db <- db[order(db$person), ]
utils::write.csv(db, path, row.names = FALSE)
cat(sprintf("%d references, %d rows, %.0f MB\n", n_people, nrow(db), file.size(path) / 2^20))

# The baseline's readers, from git, in an environment below the package's
# namespace so that they find the helpers they share.
old <- new.env(parent = asNamespace("peakgamma"))
for (f in c("R/case.R", "R/lab-export.R", "R/alleles.R", "R/read-table.R", "R/read-peaks.R",
            "R/read-references.R", "R/read-frequencies.R")) {
  src <- tryCatch(system2("git", c("show", sprintf("%s:%s", baseline, f)), stdout = TRUE,
                          stderr = FALSE),
                  warning = function(w) NULL)
  if (length(src)) eval(parse(text = src), envir = old)
}
# Each pair of readers is timed in turns, three rounds, and each gets its
# best time, so that a busy machine disturbs the ratios less.
timed <- function(labels, fs) {
  t <- matrix(NA_real_, 3, length(fs))
  for (round in 1:3) for (k in seq_along(fs)) {
    gc()
    t[round, k] <- system.time(fs[[k]]())[["elapsed"]]
  }
  best <- apply(t, 2, min)
  cat(sprintf("%-36s %6.2f s\n", labels, best), sep = "")
  best
}
t <- timed(c("read.csv", "read_references"),
           list(function() utils::read.csv(path, colClasses = "character"),
                function() read_references(path)))
# The baseline refuses empty rows: both readers timed on the typed rows alone.
typed <- tempfile(fileext = ".csv")
utils::write.csv(db[db$allele1 != "", ], typed, row.names = FALSE)
t_typed <- if (exists("read_references", envir = old, inherits = FALSE)) {
  timed(c("read_references, typed rows", sprintf("read_references (%s), typed rows", baseline)),
        list(function() read_references(typed),
             function() get("read_references", envir = old)(typed)))
} else c(NA, NA)
cat(sprintf("read_references / read.csv: %.2f; %s / now (typed rows): %.1f\n", t[2] / t[1],
            baseline, t_typed[2] / t_typed[1]))
