# The profiles of the stutter-type study, shared by bench-stutter-study.R,
# noc-cost.R and noc-example.R: GlobalFiler persons drawn from the Norwegian
# frequencies, proportions from a flat Dirichlet, and two replicates drawn
# with every stutter type (back, forward, double back, half-repeat back at
# SE33 and D1S1656) at the shipped example calibration's allele-specific
# ratios, or with back stutter alone; the same people, proportions and seed
# for both. Source bench/builds.R and load peakgamma first.
study_kit <- "GlobalFiler"
study_types <- c("back", "forward", "double_back", "half_back")
study_half_back <- c("SE33", "D1S1656")
study_cal <- read_stutter_calibration(system.file("extdata", "globalfiler-stutter.csv",
                                                  package = "peakgamma"))
study_freqs <- read_frequencies("norway")
study_markers <- intersect(kit_markers(study_kit)$marker[kit_markers(study_kit)$type == "STR"],
                           names(study_freqs))
study_freq_table <- data.frame(marker = rep(names(study_freqs), lengths(study_freqs)),
                               allele = unlist(lapply(study_freqs, names), use.names = FALSE),
                               frequency = unlist(study_freqs, use.names = FALSE))

# n persons C1..Cn typed at every marker of the kit.
study_people <- function(n) {
  do.call(rbind, lapply(sprintf("C%d", seq_len(n)), function(p) {
    do.call(rbind, lapply(study_markers, function(mk) {
      f <- study_freqs[[mk]]
      a <- sample(names(f), 2, replace = TRUE, prob = f)
      data.frame(person = p, marker = mk, allele1 = a[1], allele2 = a[2])
    }))
  }))
}

# Profile k of n persons: its references, proportions (decreasing), and the
# peaks drawn with every type (`full`) and with back stutter alone (`back`).
study_profile <- function(n, k) {
  set.seed(1000 * n + k)
  refs <- study_people(n)
  g <- stats::rgamma(n, 1)
  w <- sort(g / sum(g), decreasing = TRUE)
  draw <- function(stutter) {
    simulate_peaks(refs, sprintf("C%d", seq_len(n)), w, mean = 1500, cv = 0.15, slope = 0.997,
                   stutter = stutter, replicates = 2, threshold = 50, drop_in_prob = 0.05,
                   frequencies = study_freq_table, markers = study_markers, kit = study_kit,
                   stutter_calibration = study_cal, half_back_markers = study_half_back,
                   seed = 1000 * n + k)
  }
  list(refs = refs, proportions = w,
       full = draw(c(back = 1, forward = 1, double_back = 1, half_back = 1)),
       back = draw(c(back = 1)))
}

# The case of a profile's peaks at `markers`.
study_case <- function(peaks, refs, markers = study_markers) {
  suppressMessages(suppressWarnings(read_case(peaks, refs, study_freq_table, markers = markers,
                                              kit = study_kit)))
}

# A hypothesis of the study's models: `model` the stutter types ("back", or
# study_types with the calibration). Every modelled type's target is listed
# (stutter_alleles = TRUE), as a lab would set it so that a stutter product
# below the threshold counts as a drop-out; beside every allele of the
# frequency table (read_case()'s default unseen = "each") it lists the
# targets the table lacks (the x.2 half back targets at D1S1656, say), at
# frequency 0.
study_hypothesis <- function(model, ...) {
  cal <- if (!identical(model, "back")) study_cal
  hypothesis(..., threshold = 50, drop_in_prob = 0.05, stutter = model,
             stutter_calibration = cal, stutter_alleles = TRUE)
}
