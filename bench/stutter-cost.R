# Cost per evaluation of the stutter types on the GlobalFiler example (21
# markers, thresholds per dye, drop-in, fst 0.01, stutter_alleles = TRUE),
# the victim and `unknowns` unknown contributors, one thread, at a fixed
# point: back stutter alone against back + forward and all four types, in
# the same run. Per model: the seconds per evaluation where every marker is
# within max_combinations(), the markers on the allele-wise sum, the
# planner's work estimate (genotype combinations of enumeration, whichever
# engine runs) summed over the markers, and the markers left to
# enumeration with the reason; then the same without those markers.
#
#   Rscript bench/stutter-cost.R [lib] [unknowns]
source(file.path("bench", "builds.R"))
args <- bench_args(lib = "", unknowns = 4L)
bench_library(args$lib)
ex <- function(f) system.file("extdata", f, package = "peakgamma")
case <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"),
                                   ex("globalfiler-export-references.txt"), "norway",
                                   kit = "GlobalFiler", unseen = "each"))
n_u <- args$unknowns
models <- list(back = "back", `back + forward` = c("back", "forward"),
               `all four` = c("back", "forward", "double_back", "half_back"))
mixture <- c(0.3, rev(sort(seq_len(n_u)))) / sum(c(0.3, seq_len(n_u)))
mixture <- c(mixture[1], sort(mixture[-1], decreasing = TRUE))
point <- list(mixture = mixture, mean = 1500, cv = 0.22, slope = 0.997, stutter = 0.06,
              stutter_forward = 0.015, stutter_double_back = 0.005, stutter_half_back = 0.01)


# The packed call of a model at the point, and its plan.
planned <- function(case, types) {
  hyp <- hypothesis(n_u + 1, "victim", threshold = c(blue = 50, green = 50, yellow = 60,
                                                     red = 60, purple = 50),
                    drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01,
                    stutter_alleles = TRUE, stutter = types)
  model <- build_model(case, hyp)
  p <- point
  for (s in c("stutter", "stutter_forward", "stutter_double_back", "stutter_half_back")) {
    if (!peakgamma:::is_modelled(hyp, s)) p[[s]] <- 0
  }
  a <- peakgamma:::point_args(model, peakgamma:::natural_point(model, p))
  list(args = a, plan = .Call("peakgamma_marker_plan", a, 0L, PACKAGE = "peakgamma"),
       markers = names(model$markers))
}
measure <- function(case, label) {
  rows <- lapply(names(models), function(name) {
    x <- planned(case, models[[name]])
    feasible <- all(x$plan$work <= max_combinations())
    seconds <- if (feasible) {
      bench_time(function() peakgamma:::profile_loglik(x$args, "auto", threads = 1), min_time = 2)
    } else NA_real_
    off <- x$plan$engine == 0
    data.frame(markers = label, model = name, unknowns = n_u, summed = sum(x$plan$engine),
               work = signif(sum(x$plan$work), 3), seconds = signif(seconds, 3),
               enumerated = paste(sprintf("%s (%s)", x$markers[off], x$plan$reason[off]),
                                  collapse = "; "))
  })
  tab <- do.call(rbind, rows)
  tab$ratio <- signif(tab$seconds / tab$seconds[1], 3)
  tab
}
options(width = 250)
all_markers <- measure(case, "all 21")
print(all_markers, row.names = FALSE)
# Markers that half back stutter keeps off the allele-wise sum (its targets
# between the whole-repeat alleles widen the window), left out for the
# comparison of the rest.
x <- planned(case, models[["all four"]])
wide <- x$markers[x$plan$engine == 0]
if (length(wide)) {
  rest <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"),
                                     ex("globalfiler-export-references.txt"), "norway",
                                     kit = "GlobalFiler", unseen = "each",
                                     markers = setdiff(x$markers, wide)))
  print(measure(rest, sprintf("without %s", paste(wide, collapse = ", "))), row.names = FALSE)
}
