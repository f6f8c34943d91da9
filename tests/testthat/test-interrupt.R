# Ctrl-C during a long native evaluation: the evaluation stops, R gets the
# interrupt, and the next call works. Each run is a child R process that is
# sent SIGINT while it evaluates.

# The child: a profile whose evaluation would take minutes, by the entry
# `how` ("C": loglikgammaC enumerating 7 unknowns by the plain recursion;
# "enumerate": the .Call evaluation enumerating them on R's thread, the
# genotype probabilities not being Hardy-Weinberg; "allelesum": allele-wise
# sums of 7 unknowns with stutter and drop-in on two threads; "batch": the
# same at two parameter points in one call), then a small evaluation.
# Arguments: how, library, output file and, for a time limit instead of
# Ctrl-C, its kind ("elapsed" or "cpu"): the evaluation then runs under
# setTimeLimit() of half a second with only an error handler, and the child
# reports whether the error is the one R code gets from the same limit.
interrupt_child <- '
a <- commandArgs(TRUE)
how <- a[1]
out <- a[3]
limit <- a[4]
.libPaths(c(a[2], .libPaths()))
suppressMessages(library(peakgamma))
pack <- peakgamma:::pack_loglik_args
marker <- function(n_a, n_rep, stutter, hw = TRUE) {
  geno <- which(upper.tri(diag(n_a), diag = TRUE), arr.ind = TRUE) - 1L
  f <- rep(1 / n_a, n_a)
  p <- ifelse(geno[, 1] == geno[, 2], 1, 2) * f[geno[, 1] + 1] * f[geno[, 2] + 1]
  list(freq = f, geno = geno, genoProb = if (hw) p else 1.01 * p,
       stutter = if (stutter) c(0L, seq_len(n_a - 1)) else NULL,
       peaks = rep(list(data.frame(allele = seq_len(n_a) - 1L, height = rep(200, n_a))),
                   n_rep))
}
w <- function(n) rev(seq_len(n)) / sum(seq_len(n))
long <- if (how %in% c("allelesum", "batch")) {
  pack(rep(list(marker(50, 5, TRUE)), 24), 7, c(head(w(7), -1), 1000, 0.5, 1, 0.05),
       n_rep = 5, drop_in_prob = 0.05)
} else {
  pack(rep(list(marker(6, 1, FALSE, hw = FALSE)), 3), 7, c(head(w(7), -1), 1000, 0.5, 1, 0))
}
small <- pack(list(marker(2, 1, FALSE)), 1, c(1000, 0.5, 1, 0))
run <- function(args) {
  if (how == "C") return(peakgamma:::call_loglik_c(args)$loglik)
  if (how == "batch") {
    return(peakgamma:::profile_loglik_points(args, cbind(args$param, args$param), threads = 2))
  }
  peakgamma:::profile_loglik_call(args, if (how == "allelesum") "allelesum" else "auto",
                                  threads = 2)$loglik
}
set_limit <- function() {
  if (limit == "cpu") setTimeLimit(cpu = 0.5, transient = TRUE)
  else setTimeLimit(elapsed = 0.5, transient = TRUE)
}
writeLines(as.character(Sys.getpid()), paste0(out, ".pid"))
t0 <- proc.time()[["elapsed"]]
res <- if (is.na(limit)) {
  tryCatch({ run(long); "finished" }, interrupt = function(e) "interrupted")
} else {
  own <- tryCatch({ set_limit(); repeat {} }, error = function(e) e)
  setTimeLimit()
  t0 <- proc.time()[["elapsed"]]
  got <- tryCatch({ set_limit(); run(long); "finished" }, error = function(e) e)
  setTimeLimit()
  if (!inherits(got, "error")) got
  else if (identical(class(got), class(own)) && identical(conditionMessage(got), conditionMessage(own)))
    "R time limit error"
  else paste("another error:", paste(class(got), collapse = "/"), conditionMessage(got))
}
t1 <- proc.time()[["elapsed"]]
ok <- if (all(is.finite(run(small)))) "ok" else "small evaluation failed"
writeLines(c(res, ok, format(t1 - t0)), out)
'

# Waits up to `seconds` for a file to appear and returns its lines (NULL if
# it did not).
wait_for_file <- function(path, seconds) {
  deadline <- Sys.time() + seconds
  while (!file.exists(path) && Sys.time() < deadline) Sys.sleep(0.05)
  if (!file.exists(path)) return(NULL)
  Sys.sleep(0.1)  # written in one go, but give the writer time to close it
  readLines(path)
}

# A child R process's script written to a file, with Rscript and this
# package's library; skips where no child can be started.
child_script <- function(text) {
  skip_on_os("windows")
  rscript <- file.path(R.home("bin"), "Rscript")
  skip_if_not(file.exists(rscript), "Rscript is not available")
  script <- tempfile(fileext = ".R")
  writeLines(text, script)
  list(rscript = rscript, script = script, lib = dirname(find.package("peakgamma")))
}

test_that("Ctrl-C stops a long evaluation on every path, and the next call works", {
  child <- child_script(interrupt_child)
  rscript <- child$rscript
  lib <- child$lib
  script <- child$script
  for (how in c("C", "enumerate", "allelesum", "batch")) {
    out <- tempfile()
    system2(rscript, c(script, how, lib, out), wait = FALSE, stdout = FALSE, stderr = FALSE)
    pid <- wait_for_file(paste0(out, ".pid"), 60)
    expect_false(is.null(pid), label = sprintf("%s: the child started", how))
    if (is.null(pid)) next
    Sys.sleep(1.5)  # well inside the evaluation
    tools::pskill(as.integer(pid), tools::SIGINT)
    res <- wait_for_file(out, 30)
    if (is.null(res)) tools::pskill(as.integer(pid), tools::SIGKILL)
    expect_identical(res[1:2], c("interrupted", "ok"), label = sprintf("%s: the child's report", how))
  }
})

test_that("a time limit reached in native code is R's time-limit error, on every path", {
  child <- child_script(interrupt_child)
  rscript <- child$rscript
  lib <- child$lib
  script <- child$script
  # Before, R's error at the check became an interrupt: tryCatch(error = )
  # missed it and Rscript halted, writing nothing.
  cases <- list(c("C", "elapsed"), c("enumerate", "elapsed"), c("allelesum", "cpu"),
                c("batch", "elapsed"))
  for (cs in cases) {
    out <- tempfile()
    system2(rscript, c(script, cs[1], lib, out, cs[2]), wait = FALSE, stdout = FALSE,
            stderr = FALSE)
    pid <- wait_for_file(paste0(out, ".pid"), 60)
    res <- wait_for_file(out, 60)
    if (is.null(res) && !is.null(pid)) tools::pskill(as.integer(pid), tools::SIGKILL)
    expect_identical(res[1:2], c("R time limit error", "ok"),
                     label = sprintf("%s, %s time limit: the child's report", cs[1], cs[2]))
  }
})

# The child of a study on two multisession workers: it writes the workers'
# process ids, runs a study whose profiles take minutes until it is sent
# SIGINT, then runs a small study on the same plan. Arguments: library,
# output file.
study_interrupt_child <- '
a <- commandArgs(TRUE)
.libPaths(c(a[1], .libPaths()))
out <- a[2]
suppressMessages(library(peakgamma))
future::plan(future::multisession, workers = 2)
pids <- unlist(future.apply::future_lapply(1:2, function(i) { Sys.sleep(0.5); Sys.getpid() }))
writeLines(as.character(pids), paste0(out, ".workers"))
freqs <- system.file("extdata", "identifiler-frequencies.csv", package = "peakgamma")
writeLines(as.character(Sys.getpid()), paste0(out, ".pid"))
res <- tryCatch({
  validation_study(study_design(5, profiles = 4), freqs, dir = paste0(out, ".study"), threads = 1)
  "finished"
}, interrupt = function(e) "interrupted")
small <- validation_study(study_design(1, profiles = 2), freqs, markers = c("TH01", "TPOX"),
                          starts = 1)
writeLines(c(res, if (nrow(small) == 4) "ok" else "the next study failed"), out)
'

test_that("Ctrl-C on a multisession study ends its workers, and the next study runs", {
  child <- child_script(study_interrupt_child)
  rscript <- child$rscript
  script <- child$script
  out <- tempfile()
  system2(rscript, c(script, dirname(find.package("peakgamma")), out), wait = FALSE,
          stdout = FALSE, stderr = FALSE)
  pid <- wait_for_file(paste0(out, ".pid"), 60)
  expect_false(is.null(pid), label = "the child started")
  if (is.null(pid)) return()
  workers <- as.integer(readLines(paste0(out, ".workers")))
  # A process that has ended but not been reaped yet (a zombie) is not alive.
  running <- function(w) {
    stat <- file.path("/proc", w, "stat")
    if (!file.exists(stat)) return(tools::pskill(w, 0L))
    !grepl("^[0-9]+ \\(.*\\) Z", readLines(stat, warn = FALSE)[1])
  }
  alive <- function() workers[vapply(workers, running, logical(1))]
  expect_length(alive(), 2)
  Sys.sleep(3)  # the profiles are under way on both workers
  tools::pskill(as.integer(pid), tools::SIGINT)
  res <- wait_for_file(out, 60)
  left <- alive()
  tools::pskill(as.integer(pid), tools::SIGKILL)
  for (w in left) tools::pskill(w, tools::SIGKILL)
  expect_identical(res, c("interrupted", "ok"))
  expect_identical(left, integer())
})
