# The true contributors' LRs of the stutter-type study against the LR at the
# simulation's truth: is the full model's lower LR for a minor person whose
# alleles sit on the others' stutter positions the honest answer, or do the
# free per-hypothesis stutter proportions let Hd explain real alleles as
# stutter? Per profile of bench/stutter-study-profiles.R (the peaks drawn
# with every stutter type) and per true contributor, log10 LR
#   truth  the full model (the simulator's own) with every parameter at the
#          value the profile was drawn with: mixture (under Hd the person's
#          proportion goes to the unknown that replaces them), mean, cv,
#          slope, each type's proportion (the calibration itself, that is
#          the model's stutter_scale), threshold and drop-in; no fit
#   full   the full model fitted (every type free, per hypothesis)
#   held   the full model with forward, double back and half back stutter
#          held at the calibration (back stutter and the rest fitted)
#   back   back stutter alone, fitted
# in total and per marker, with the places of the person's alleles among the
# others' stutter targets. Every fit is checked against the truth and Hd
# against each Hp estimate (Hd nests Hp): a fit below either gets one more
# start from that point, so that no LR rests on a maximum the search missed.
#   Rscript bench/minor-lr-truth.R [lib] [persons] [profiles] [out.rds] [markers...]
#   profiles: "1,2" or "1:8"; markers: default the kit's STR markers but SE33
#   BENCH_MODELS=truth,back,held,full  the models, in this order
source(file.path("bench", "builds.R"))
a <- bench_args(lib = "", persons = 3L, profiles = "1,2", out = "", rest = "")
bench_library(a$lib)
source(file.path("bench", "stutter-study-profiles.R"))
options(width = 220)
n <- a$persons
profiles <- eval(parse(text = sprintf("c(%s)", a$profiles)))
markers <- if (length(a$rest) == 1 && !nzchar(a$rest)) setdiff(study_markers, "SE33") else a$rest
models <- strsplit(Sys.getenv("BENCH_MODELS", "truth,back,held,full"), ",")[[1]]
threads <- 1L

# The values study_profile() draws with; checked below by drawing again.
truth_mean <- 1500
truth_cv <- 0.15
truth_slope <- 0.997
full_types <- if (any(markers %in% study_half_back)) study_types else setdiff(study_types, "half_back")
held_types <- setdiff(full_types, "back")
type_parameter <- c(back = "stutter", forward = "stutter_forward",
                    double_back = "stutter_double_back", half_back = "stutter_half_back")

redraw <- function(pr, k) {
  simulate_peaks(pr$refs, sprintf("C%d", seq_len(n)), pr$proportions, mean = truth_mean,
                 cv = truth_cv, slope = truth_slope,
                 stutter = c(back = 1, forward = 1, double_back = 1, half_back = 1),
                 replicates = 2, threshold = 50, drop_in_prob = 0.05,
                 frequencies = study_freq_table, markers = study_markers, kit = study_kit,
                 stutter_calibration = study_cal, half_back_markers = study_half_back,
                 seed = 1000 * n + k)
}

# The true mixture in a hypothesis's contributor order: the conditioned
# person first, the unknowns in decreasing order (the study's proportions
# are decreasing already).
true_mixture <- function(pr, person) {
  w <- stats::setNames(pr$proportions, sprintf("C%d", seq_len(n)))
  if (is.null(person)) return(unname(w))
  unname(c(w[person], w[setdiff(names(w), person)]))
}

# Every modelled type's proportion at the calibration: the model's own
# stutter_scale (its ratio at allele a is then the calibration's
# expectation there, as simulate_peaks() draws it with proportion 1).
calibration_point <- function(model, types) {
  sc <- model$stutter_scale
  stats::setNames(as.list(unname(sc[types])), type_parameter[types])
}

truth_point <- function(model, pr, person) {
  c(list(mixture = true_mixture(pr, person), mean = truth_mean, cv = truth_cv,
         slope = truth_slope), calibration_point(model, full_types))
}

per_marker_at <- function(model, point) {
  peakgamma:::point_loglik(model, peakgamma:::natural_point(model, point), per_marker = TRUE,
                           threads = threads)
}

shown <- function(e) {
  w <- paste(sprintf("%.3f", e$mixture), collapse = "/")
  e <- unlist(e[setdiff(names(e), "mixture")])
  paste("mixture", w, paste(names(e), signif(e, 3), collapse = " "))
}

# One fit; then one start more from each of `checks` (named points) that the
# fit ends below, keeping the higher maximum.
fit_checked <- function(model, label, fixed, checks) {
  t0 <- proc.time()[["elapsed"]]
  f <- peakgamma:::quiet_fit(model, NULL, starts = 2, fixed = fixed, threads = threads)
  restarts <- character()
  for (nm in names(checks)) {
    # A held parameter keeps this model's value (an Hp estimate's may differ).
    at <- utils::modifyList(checks[[nm]], as.list(fixed))
    ll <- sum(per_marker_at(model, peakgamma:::complete_start(at, f$estimate, model)))
    if (is.finite(ll) && ll > f$loglik + 1e-6) {
      g <- peakgamma:::quiet_fit(model, NULL, starts = 1, start = at, fixed = fixed, threads = threads)
      restarts <- c(restarts, sprintf("%s (%.3f above)", nm, ll - f$loglik))
      if (g$loglik > f$loglik) f <- g
    }
  }
  secs <- proc.time()[["elapsed"]] - t0
  cat(sprintf("  %-8s loglik %10.3f  %5.0f s%s  %s\n", label, f$loglik, secs,
              if (length(restarts)) paste0("  restarted from ", paste(restarts, collapse = ", ")) else "",
              shown(f$estimate)))
  list(fit = f, seconds = secs, restarts = paste(restarts, collapse = "; "),
       per_marker = peakgamma:::fitted_per_marker(f))
}

# Where a person's alleles lie among the stutter targets of the others'.
allele_places <- function(pr, person, mk) {
  g <- pr$refs[pr$refs$marker == mk, ]
  own <- unique(unlist(g[g$person == person, c("allele1", "allele2")]))
  others <- unique(unlist(g[g$person != person, c("allele1", "allele2")]))
  at <- vapply(own, function(x) {
    hit <- vapply(setdiff(full_types, "half_back"), function(t) {
      any(peakgamma:::stutter_target(others, t, 4) == x, na.rm = TRUE)
    }, logical(1))
    tags <- c(if (x %in% others) "shared", names(hit)[hit])
    if (length(tags)) sprintf("%s (%s)", x, paste(tags, collapse = "+")) else x
  }, "")
  paste(at, collapse = ", ")
}

hyp_of <- function(model_name, person = NULL) {
  types <- if (model_name == "back") "back" else full_types
  if (is.null(person)) study_hypothesis(types, n, name = "Hd")
  else study_hypothesis(types, n, person, name = "Hp")
}

summary_rows <- list()
marker_rows <- list()
fit_rows <- list()
save_all <- function() {
  if (!nzchar(a$out)) return(invisible())
  saveRDS(list(summary = do.call(rbind, summary_rows), per_marker = do.call(rbind, marker_rows),
               fits = do.call(rbind, fit_rows), markers = markers, models = models,
               truth = list(mean = truth_mean, cv = truth_cv, slope = truth_slope,
                            stutter = "the calibration (proportion 1 of every type)",
                            threshold = 50, drop_in_prob = 0.05, drop_in_rate = 0.01)),
          a$out)
}

t_all <- proc.time()[["elapsed"]]
cat(sprintf("%d persons, profiles %s, %d markers (%s), models %s, %d thread\n", n,
            paste(profiles, collapse = ","), length(markers), paste(markers, collapse = ", "),
            paste(models, collapse = ", "), threads))
for (k in profiles) {
  pr <- study_profile(n, k)
  stopifnot(identical(redraw(pr, k), pr$full))
  cs <- study_case(pr$full, pr$refs, markers)
  people <- sprintf("C%d", seq_len(n))
  cat(sprintf("\n== %d persons, profile %d (proportions %s)\n", n, k,
              paste(sprintf("%.3f", pr$proportions), collapse = ", ")))
  per_lr <- list()     # per model, the per-person per-marker log10 LR
  total <- list()      # per model, the per-person log10 LR
  for (m in models) {
    fm <- if (m == "truth") "full" else m
    hd_model <- build_model(cs, hyp_of(fm))
    hp_models <- stats::setNames(lapply(people, function(p) build_model(cs, hyp_of(fm, p))), people)
    if (m == "truth") {
      pm_hd <- per_marker_at(hd_model, truth_point(hd_model, pr, NULL))
      pm_hp <- lapply(people, function(p) per_marker_at(hp_models[[p]], truth_point(hp_models[[p]], pr, p)))
      scales <- vapply(c(list(hd_model), hp_models), function(md) {
        paste(signif(md$stutter_scale[full_types], 4), collapse = "/")
      }, "")
      cat(sprintf("  truth: stutter_scale (%s) %s; loglik Hd %.3f\n", paste(full_types, collapse = "/"),
                  paste(unique(scales), collapse = " | "), sum(pm_hd)))
      fit_rows[[length(fit_rows) + 1]] <- data.frame(
        persons = n, profile = k, model = m, hypothesis = c("Hd", paste("Hp", people)),
        loglik = c(sum(pm_hd), vapply(pm_hp, sum, 0)), seconds = 0, restarts = "",
        estimate = "", stringsAsFactors = FALSE)
      truth_ll <- list(hd = sum(pm_hd), hp = stats::setNames(vapply(pm_hp, sum, 0), people))
    } else {
      cat(sprintf("  %s model\n", m))
      fixed_of <- function(md) if (m == "held") calibration_point(md, held_types)
      checks_of <- function(md, person) {
        if (m == "back") return(list())
        list(truth = truth_point(md, pr, person))
      }
      hps <- stats::setNames(lapply(people, function(p) {
        fit_checked(hp_models[[p]], paste("Hp", p), fixed_of(hp_models[[p]]),
                    checks_of(hp_models[[p]], p))
      }), people)
      nested <- stats::setNames(lapply(people, function(p) {
        peakgamma:::hd_start(hps[[p]]$fit, hd_model$hypothesis)
      }), paste("Hp", people, "estimate"))
      hd <- fit_checked(hd_model, "Hd", fixed_of(hd_model), c(checks_of(hd_model, NULL), nested))
      pm_hd <- hd$per_marker
      pm_hp <- lapply(hps, `[[`, "per_marker")
      all_fits <- c(list(Hd = hd), stats::setNames(hps, paste("Hp", people)))
      fit_rows[[length(fit_rows) + 1]] <- data.frame(
        persons = n, profile = k, model = m, hypothesis = names(all_fits),
        loglik = vapply(all_fits, function(x) x$fit$loglik, 0),
        seconds = vapply(all_fits, `[[`, 0, "seconds"),
        restarts = vapply(all_fits, `[[`, "", "restarts"),
        estimate = vapply(all_fits, function(x) shown(x$fit$estimate), ""),
        stringsAsFactors = FALSE)
    }
    per_lr[[m]] <- lapply(pm_hp, function(h) (h - pm_hd) / log(10))
    names(per_lr[[m]]) <- people
    total[[m]] <- vapply(pm_hp, function(h) (sum(h) - sum(pm_hd)) / log(10), 0)
    names(total[[m]]) <- people
    cat(sprintf("  %-5s log10 LR %s\n", m, paste(sprintf("%s %.2f", people, total[[m]]), collapse = ", ")))
    save_all()
  }
  for (i in seq_along(people)) {
    p <- people[i]
    row <- data.frame(persons = n, profile = k, markers = length(markers), person = p,
                      proportion = pr$proportions[i])
    for (m in models) row[[paste0("lr_", m)]] <- total[[m]][[p]]
    summary_rows[[length(summary_rows) + 1]] <- row
    mrow <- data.frame(persons = n, profile = k, person = p, proportion = pr$proportions[i],
                       marker = markers,
                       alleles = vapply(markers, function(mk) allele_places(pr, p, mk), ""))
    for (m in models) mrow[[paste0("lr_", m)]] <- unname(per_lr[[m]][[p]][markers])
    marker_rows[[length(marker_rows) + 1]] <- mrow
  }
  save_all()
  cat("\n")
  print(do.call(rbind, summary_rows[vapply(summary_rows, function(r) r$profile[1] == k, TRUE)]),
        row.names = FALSE, digits = 4)
  for (p in people) {
    mr <- marker_rows[[length(marker_rows) - n + match(p, people)]]
    cat(sprintf("\n  %s (proportion %.3f) per marker\n", p, mr$proportion[1]))
    print(mr[, -(1:4)], row.names = FALSE, digits = 3)
  }
}

cat(sprintf("\nAll profiles: true contributors' log10 LR (%.0f s)\n", proc.time()[["elapsed"]] - t_all))
print(do.call(rbind, summary_rows), row.names = FALSE, digits = 4)
cat("\nFits (log-likelihood, seconds, restarts, estimates)\n")
print(do.call(rbind, fit_rows), row.names = FALSE, digits = 7)
save_all()
