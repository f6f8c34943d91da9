# The results directory of a batch or a study: a stored result is taken only
# when it is readable, is what the package stores, holds its task's rows and
# carries the key of the task's present inputs; any other is named in a
# message and computed again.

# A folder of two cases of the small fixture, as a lab would lay it out.
case_folder <- function() {
  root <- new_tempdir()
  for (nm in c("a", "b")) {
    d <- file.path(root, nm)
    dir.create(d)
    utils::write.csv(small_peaks, file.path(d, "peaks.csv"), row.names = FALSE)
    utils::write.csv(small_refs, file.path(d, "references.csv"), row.names = FALSE)
    utils::write.csv(data.frame(hypothesis = c("Hp", "Hd"), contributors = 2,
                                conditioned = c("victim;suspect", "victim"),
                                model_stutter = FALSE),
                     file.path(d, "hypotheses.csv"), row.names = FALSE)
  }
  root
}

# Everything but the timings.
untimed <- function(x) as.data.frame(x)[setdiff(names(x), "seconds")]

test_that("a stored result is recomputed when its inputs changed or it is not usable", {
  truncate <- function(f) writeBin(utils::head(readBin(f, "raw", 1e6), 20), f)
  empty <- function(f) close(file(f, "w"))
  first <- function(dir) file.path(dir, "tasks", "task-000001.rds")
  run <- function(dir) file.path(dir, "run.rds")
  damages <- list(
    list(what = "a case's peaks edited",
         damage = function(dir, root) {
           p <- small_peaks
           p$height <- c(900, 200, 900)
           utils::write.csv(p, file.path(root, "a", "peaks.csv"), row.names = FALSE)
         },
         says = "computed again, as the inputs or settings changed since the result was stored: case 'a' \\('.*task-000001.rds'\\)",
         changes = TRUE),
    list(what = "a truncated task file", damage = function(dir, root) truncate(first(dir)),
         says = "not usable: case 'a': '.*task-000001.rds' cannot be read"),
    list(what = "an empty task file", damage = function(dir, root) empty(first(dir)),
         says = "not usable: case 'a': '.*task-000001.rds' cannot be read"),
    list(what = "a task file holding a string",
         damage = function(dir, root) saveRDS("finished", first(dir)),
         says = "'.*task-000001.rds' does not hold what the package stores there \\(it holds an object of class character\\)"),
    list(what = "a task file holding another case's row under its own key",
         damage = function(dir, root) {
           x <- readRDS(first(dir))
           x$result$case <- "b"
           saveRDS(x, first(dir))
         },
         says = "'.*task-000001.rds' holds rows that are not this task's \\(a data frame of 1 row\\)"),
    list(what = "a truncated run.rds", damage = function(dir, root) truncate(run(dir)),
         says = "the record of the results directory, '.*run.rds', cannot be read"),
    list(what = "an empty run.rds", damage = function(dir, root) empty(run(dir)),
         says = "'.*run.rds', cannot be read .*written anew"),
    list(what = "a run.rds holding a data frame",
         damage = function(dir, root) saveRDS(data.frame(x = 1), run(dir)),
         says = "'.*run.rds', does not hold what the package stores there \\(it holds a data frame of 1 row\\)"))
  batch <- function(root, dir = NULL) {
    run_cases(root, frequencies = small_freqs, starts = 1, hessian = FALSE, dir = dir)
  }
  for (d in damages) {
    root <- case_folder()
    dir <- file.path(new_tempdir(), "results")
    stored <- batch(root, dir)
    d$damage(dir, root)
    expect_message(again <- batch(root, dir), d$says, info = d$what)
    expect_identical(untimed(again), untimed(batch(root)), info = d$what)
    # The result computed again was stored: the next call takes it as it is.
    expect_silent(expect_identical(batch(root, dir), again))
    # Edited peaks give another LR, which the stored one was passed off as.
    if (!is.null(d$changes)) expect_false(isTRUE(all.equal(stored$log10_lr, again$log10_lr)))
  }
})

test_that("a study keys its stored profiles by their inputs too", {
  dir <- file.path(new_tempdir(), "study")
  design <- study_design(1, profiles = 2)
  study <- function() {
    validation_study(design, freq_file, markers = c("TH01", "TPOX"), starts = 1, dir = dir)
  }
  first <- study()
  saveRDS(list(), file.path(dir, "tasks", "task-000002.rds"))
  expect_message(again <- study(), "profile 2 of design row 1: '.*task-000002.rds' does not hold")
  expect_identical(untimed(again), untimed(first))
  expect_error(validation_study(design, freq_file, markers = c("TH01", "TPOX"), starts = 2,
                                dir = dir), "holds another run")
})
