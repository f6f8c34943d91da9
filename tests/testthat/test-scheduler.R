# Studies and batches on a real scheduler: the one-node Slurm cluster that
# tools/slurm-start.sh starts (CI does before the suite). Skipped where no
# cluster is up.

slurm_design <- function(profiles) study_design(2, profiles = profiles)
slurm_study <- function(profiles, ...) {
  validation_study(slurm_design(profiles), freq_file, markers = c("TH01", "TPOX"),
                   starts = 1, ...)
}
no_time <- function(x) as.data.frame(x)[setdiff(names(x), "seconds")]
study_cases <- function() {
  case <- suppressMessages(read_case(example_file("example-peaks.csv"),
                                     example_file("example-references.csv"), freq_file,
                                     markers = c("TH01", "TPOX")))
  list(two = list(case = case, hp = hypothesis(2, "suspect"), hd = hypothesis(2)),
       three = list(case = case, hp = hypothesis(3, c("victim", "suspect")),
                    hd = hypothesis(3, "victim")))
}

test_that("jobs are sized by the study's estimated cost, and give the same table", {
  # Consecutive tasks up to the target each; a task longer than it alone.
  expect_identical(peakgamma:::chunk_by_cost(c(4, 4, 4, 9, 1, 1), 8), c(1L, 1L, 2L, 3L, 4L, 4L))
  design <- study_design(1:2, profiles = 3)
  jobs <- study_jobs(design, freq_file, markers = c("TH01", "TPOX"), starts = 1, cores = 2,
                     job_minutes = 0.02)
  expect_s3_class(jobs, "pg_study_jobs")
  expect_identical(jobs$cost$contributors, 1:2)
  expect_true(all(jobs$cost$seconds_per_profile > 0))
  expect_identical(length(jobs$chunk_size$seconds), 6L)
  expect_identical(jobs$resources$ncpus, 2)
  expect_gte(jobs$resources$walltime, 600)
  expect_output(print(jobs), "A study of 6 profiles in [0-9]+ jobs? of 2 cores")
  run <- function(...) {
    validation_study(design, freq_file, markers = c("TH01", "TPOX"), starts = 1, ...)
  }
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  expect_identical(no_time(run(chunk_size = jobs, threads = 1)), no_time(run()))
  expect_error(run(chunk_size = study_jobs(study_design(1, profiles = 2), freq_file,
                                           markers = "TH01", starts = 1)),
               "the jobs of study_jobs\\(\\) are for 2 profiles, the design has 6")
  expect_error(study_jobs(design, freq_file, job_minutes = 0), "job_minutes")
})

test_that("a study and a batch on Slurm give the sequential tables, with the job's cores as threads", {
  skip_without_slurm()
  seq_study <- slurm_study(3)
  seq_cases <- run_cases(study_cases(), starts = 1, hessian = FALSE)
  # Two jobs of two profiles and one; one job per case.
  on_slurm <- with_slurm(slurm_study(3, chunk_size = 2))
  expect_identical(no_time(on_slurm), no_time(seq_study))
  expect_identical(attr(on_slurm, "tasks"), c(finished = 3L, total = 3L))
  cases <- with_slurm(run_cases(study_cases(), starts = 1, hessian = FALSE))
  expect_identical(no_time(cases), no_time(seq_cases))
  # A job of two cores runs two likelihood threads; one of one core, one.
  threads <- function(ncpus) {
    with_slurm(future::value(future::future(peakgamma:::job_threads(), packages = "peakgamma")),
               ncpus = ncpus)
  }
  expect_identical(threads(2), 2L)
  expect_identical(threads(1), 1L)
  # Sized by the study's estimated cost: jobs of at most the target each.
  jobs <- study_jobs(slurm_design(3), freq_file, markers = c("TH01", "TPOX"), starts = 1,
                     cores = 2, job_minutes = 1)
  sized <- with_slurm(slurm_study(3, chunk_size = jobs, threads = jobs$threads), ncpus = 2)
  expect_identical(no_time(sized), no_time(seq_study))
})

test_that("a job cancelled with scancel gives rows with Slurm's reason, and the next call resumes it", {
  skip_without_slurm()
  profiles <- 12
  child <- start_slurm_child("cancel", profiles, chunk = profiles)
  tasks <- file.path(child$dir, "tasks")
  # The one job of all twelve profiles has finished its first one.
  started <- poll_until(function() length(list.files(tasks, "^task-")) > 0, 180)
  expect_true(started, label = "the job stored its first profile")
  jobs <- package_jobs()
  expect_identical(nrow(jobs), 1L)
  system2("scancel", jobs$id)
  expect_true(poll_until(function() file.exists(child$out), 120),
              label = "the study returned after its job was cancelled")
  skip_if_not(file.exists(child$out), paste(readLines(child$log), collapse = "\n"))
  part <- readRDS(child$out)
  lost <- part$status == "failed"
  expect_true(any(lost))
  expect_true(any(!lost))
  # Slurm's own line in the job's log is the rows' reason.
  expect_match(part$reason[lost], "CANCELLED AT", fixed = TRUE)
  expect_match(part$reason[lost], "run it again with the same dir", fixed = TRUE)
  expect_true(all(is.na(part$log10_lr[lost])))
  done <- length(list.files(tasks, "^task-"))
  expect_identical(attr(part, "tasks")[["finished"]], done)
  # The profiles the job finished are kept; the others run again.
  expect_message(resumed <- with_slurm(slurm_study(profiles, dir = child$dir, threads = 1,
                                                   chunk_size = profiles)), NA)
  expect_identical(no_time(resumed), no_time(slurm_study(profiles)))
  kept <- !lost
  expect_identical(resumed$seconds[kept], part$seconds[kept])
})

test_that("Ctrl-C on a study on Slurm cancels its jobs, and the next call resumes", {
  skip_without_slurm()
  skip_on_os("windows")
  child <- start_slurm_child("interrupt", profiles = 8, chunk = 1)
  pid <- NULL
  expect_true(poll_until(function() file.exists(paste0(child$out, ".pid")), 60))
  pid <- as.integer(readLines(paste0(child$out, ".pid")))
  running <- poll_until(function() any(package_jobs()$state == "RUNNING"), 120)
  expect_true(running, label = "a job of the study runs")
  tools::pskill(pid, tools::SIGINT)
  expect_true(poll_until(function() file.exists(child$out), 60),
              label = "the child came back from the interrupt")
  res <- if (file.exists(child$out)) readLines(child$out)
  tools::pskill(pid, tools::SIGKILL)
  expect_identical(res, "interrupted")
  # The jobs it had submitted are cancelled, not left to run.
  expect_true(poll_until(function() nrow(package_jobs()) == 0, 60),
              label = "no job of the study is left on the cluster")
  left <- package_jobs()
  if (nrow(left)) system2("scancel", left$id)
  resumed <- slurm_study(8, dir = child$dir, threads = 1)
  expect_identical(no_time(resumed), no_time(slurm_study(8)))
})
