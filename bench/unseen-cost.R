# The cost of the exact allele model on the example case: the time of one
# evaluation with every allele of the frequency table listed (unseen =
# "each") against the merged model (unseen = "merge"), on one thread, for one
# to three unknown contributors, with and without coancestry, and the
# likelihood ratio of the demo's hypotheses under both models.
#
#   Rscript bench/unseen-cost.R [lib] [lr] [globalfiler]
#
# "lr" fits both hypotheses too; "globalfiler" takes the second example.
source(file.path("bench", "builds.R"))
bench_library(bench_args(lib = "")$lib)
options(peakgamma.threads = 1)
ex <- function(f) system.file("extdata", f, package = "peakgamma")
# The first example (Identifiler markers), or with "globalfiler" the second
# (a GlobalFiler export with thresholds per dye).
gf <- "globalfiler" %in% commandArgs(TRUE)
threshold <- if (gf) c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50) else 50
cases <- lapply(c(merge = "merge", each = "each"), function(u) {
  suppressMessages(if (gf) {
    read_case(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"),
              "norway", kit = "GlobalFiler", unseen = u)
  } else {
    read_case(ex("example-peaks.csv"), ex("example-references.csv"),
              ex("identifiler-frequencies.csv"), unseen = u)
  })
})
point <- list(mixture = c(0.30, 0.55, 0.15), mean = 1500, cv = 0.22, slope = 0.997,
              stutter = 0.06)
seconds_per_eval <- function(model) {
  # the unknowns' proportions in decreasing order, as the model requires
  n_cond <- length(model$hypothesis$conditioned)
  point$mixture <- c(utils::head(point$mixture, n_cond),
                     sort(utils::tail(point$mixture, 3 - n_cond), decreasing = TRUE))
  n <- 0
  t0 <- proc.time()[["elapsed"]]
  repeat {
    do.call(loglik, c(list(model), point))
    n <- n + 1
    el <- proc.time()[["elapsed"]] - t0
    if (el > 2 && n >= 3) return(el / n)
  }
}
conditioned <- list(c("victim", "suspect"), "victim", character())
for (fst in c(0.01, 0)) {
  for (cond in conditioned) {
    h <- hypothesis(3, conditioned = cond, fst = fst, stutter_alleles = TRUE, drop_in_prob = 0.05,
                    drop_in_rate = 0.01, threshold = threshold)
    t <- vapply(cases, function(cs) seconds_per_eval(build_model(cs, h)), numeric(1))
    cat(sprintf("fst %.2f, %d unknown%s: merge %8.2f ms, each %9.2f ms, ratio %6.1f\n",
                fst, 3 - length(cond), if (length(cond) == 2) " " else "s",
                1000 * t[["merge"]], 1000 * t[["each"]], t[["each"]] / t[["merge"]]))
  }
}
if ("lr" %in% commandArgs(TRUE)) {
  settings <- list(threshold = threshold, drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01,
                   stutter_alleles = TRUE)
  hp <- do.call(hypothesis, c(list(3, conditioned = c("victim", "suspect"), name = "Hp"), settings))
  hd <- do.call(hypothesis, c(list(3, conditioned = "victim", name = "Hd"), settings))
  for (u in names(cases)) {
    el <- system.time(lr <- likelihood_ratio(cases[[u]], hp, hd, starts = 3, seed = 1,
                                             progress = FALSE))[["elapsed"]]
    cat(sprintf("%-5s log10 LR %.4f (Hp %.3f, Hd %.3f), fits %.1f s\n", u, lr$log10_lr,
                lr$hp$loglik, lr$hd$loglik, el))
  }
}
