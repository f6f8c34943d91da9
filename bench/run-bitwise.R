# One build's snapshot of results, for bench/bitwise.R:
#   Rscript bench/run-bitwise.R <lib> snapshot <out.rds>
# Evaluates seeded random profiles through the .C entry and both engines of
# the .Call evaluation, the example cases at fixed points (per marker, every
# engine, with and without a related unknown, both allele models, thresholds
# per dye), one fit and one deconvolution, and saves every number.
source(file.path("bench", "builds.R"))
bench_assign(bench_task())
here <- Sys.getenv("PEAKGAMMA_SRC", ".")
for (f in c("helper-profiles.R", "helper-random.R", "helper-allelesum.R")) {
  sys.source(file.path(here, "tests", "testthat", f), envir = globalenv())
}
sys.source(file.path(here, "bench", "scenarios.R"), envir = globalenv())
pg <- asNamespace("peakgamma")
quiet <- function(expr) suppressMessages(suppressWarnings(expr))
engines <- c("auto", "allelesum", "enumerate")
snap <- list()

# Seeded profiles through the .C entry and the .Call evaluation.
snap$random_c <- lapply(1:300, function(seed) call_loglik_c(case_args(random_case(seed)))$loglik)
snap$random4 <- lapply(1:200, function(seed) {
  args <- case_args(random_case4(seed))
  c(c = call_loglik_c(args)$loglik,
    vapply(engines, function(e) tryCatch(pg$profile_loglik(args, e, threads = 1),
                                         error = function(err) NA_real_), 1))
})
snap$scenarios <- lapply(c(S1 = "S1", S2 = "S2", S3 = "S3"), function(s) {
  args <- bench_scenario(s)$args
  c(c = call_loglik_c(args)$loglik,
    vapply(engines, function(e) pg$profile_loglik(args, e, threads = 1), 1))
})

# The example cases at fixed points.
ex <- function(f) system.file("extdata", f, package = "peakgamma", lib.loc = lib)
cases <- list(
  each = quiet(read_case(ex("example-peaks.csv"), ex("example-references.csv"),
                         ex("identifiler-frequencies.csv"))),
  merge = quiet(read_case(ex("example-peaks.csv"), ex("example-references.csv"),
                          ex("identifiler-frequencies.csv"), unseen = "merge")))
hyps <- list(
  hp = hypothesis(3, c("victim", "suspect"), fst = 0.01, stutter_alleles = TRUE),
  hd = hypothesis(3, "victim", fst = 0.01, stutter_alleles = TRUE, drop_in = 0.05,
                  drop_in_rate = 0.01),
  sib = hypothesis(3, "victim", fst = 0.01, stutter_alleles = TRUE,
                   relative = related_to("suspect", "full sibling")),
  v4 = hypothesis(4, "victim", fst = 0.01, stutter_alleles = TRUE))
points <- list(hp = c(0.3, 0.55, 0.15), hd = c(0.3, 0.55, 0.15), sib = c(0.3, 0.5, 0.2),
               v4 = c(0.3, 0.4, 0.2, 0.1))
snap$example <- list()
for (cn in names(cases)) for (hn in names(hyps)) {
  model <- quiet(build_model(cases[[cn]], hyps[[hn]]))
  for (e in if (hn == "v4") c("auto", "allelesum") else engines) {
    for (j in 1:3) {
      key <- paste(cn, hn, e, j, sep = "/")
      snap$example[[key]] <- tryCatch(
        loglik(model, mixture = points[[hn]], mean = c(1400, 1500, 1700)[j],
               cv = c(0.18, 0.22, 0.3)[j], slope = c(0.998, 0.997, 1)[j],
               stutter = c(0.04, 0.06, 0.08)[j], per_marker = TRUE, engine = e, threads = 1),
        error = function(err) conditionMessage(err))
    }
  }
}

# Thresholds per dye on the GlobalFiler example.
gf <- quiet(read_case(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"),
                      frequencies = "norway", kit = "GlobalFiler"))
thr <- c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50)
gfh <- hypothesis(3, "victim", threshold = thr, fst = 0.01, drop_in = 0.05, drop_in_rate = 0.01,
                  stutter_alleles = TRUE)
gfm <- quiet(build_model(gf, gfh))
snap$globalfiler <- lapply(c("auto", "allelesum"), function(e) {
  loglik(gfm, mixture = c(0.3, 0.5, 0.2), mean = 1200, cv = 0.25, slope = 0.998, stutter = 0.05,
         per_marker = TRUE, engine = e, threads = 1)
})

# Every stutter type on the GlobalFiler example (the several-types
# programme on every marker), per marker, and by enumeration at one unknown.
gft <- function(n, types) {
  quiet(build_model(gf, hypothesis(n, "victim", threshold = thr, fst = 0.01, drop_in = 0.05,
                                   drop_in_rate = 0.01, stutter_alleles = TRUE, stutter = types)))
}
typed_point <- function(n) {
  list(mixture = c(0.3, rev(seq_len(n - 1))) / sum(c(0.3, seq_len(n - 1))), mean = 1500, cv = 0.22,
       slope = 0.997, stutter = 0.06, stutter_forward = 0.015, stutter_double_back = 0.005,
       stutter_half_back = 0.01)
}
four <- c("back", "forward", "double_back", "half_back")
snap$typed <- list(
  v2 = do.call(loglik, c(list(gft(3, four)), typed_point(3), per_marker = TRUE, threads = 1)),
  v1_enum = do.call(loglik, c(list(gft(2, four)), typed_point(2), per_marker = TRUE,
                              engine = "enumerate", threads = 1)),
  v2_bf = do.call(loglik, c(list(gft(3, c("back", "forward"))), typed_point(3)[-(7:8)],
                            per_marker = TRUE, threads = 1)))

# One fit and one deconvolution.
fit <- quiet(fit_hypothesis(cases$each, hyps$hp, starts = 1, seed = 1))
snap$fit <- list(loglik = fit$loglik, estimate = coef(fit), vcov = tryCatch(vcov(fit), error = function(e) NULL))
snap$deconvolve <- quiet(deconvolve(fit))
saveRDS(snap, out)
