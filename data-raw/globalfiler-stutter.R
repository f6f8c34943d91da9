# The shipped example stutter calibration of GlobalFiler
# (inst/extdata/globalfiler-stutter.csv), estimated by calibrate_stutter()
# from single-source profiles that simulate_peaks() draws. It is an example
# of the file a laboratory estimates from its own validation profiles, not a
# measurement: the ratios it recovers are the assumptions below.
#   Rscript data-raw/globalfiler-stutter.R   (with peakgamma installed)
#
# Assumptions of the simulation (chosen for this example):
# - back stutter grows linearly with the allele's number, from 4 % at the
#   first allele of the kit's ladder to 12 % at its last (8 % to 16 % at the
#   3-bp repeat D22S1045, whose shorter repeat slips more);
# - forward stutter is 1 % at every allele (4 % at D22S1045);
# - double back stutter is a tenth of back stutter;
# - half-repeat (2 bp) back stutter, only at SE33 and D1S1656, is 1.5 %;
# - 200 donors, genotypes from the shipped Norwegian frequencies, one
#   replicate each at a high template (mean 8000 RFU per allele copy, cv
#   0.05, threshold 10 RFU), as validation profiles for stutter are chosen,
#   so that few stutter positions fall below the threshold.
library(peakgamma)

kit <- "GlobalFiler"
km <- kit_markers(kit)
km <- km[km$type == "STR", ]
half_back_markers <- c("SE33", "D1S1656")
freqs <- read_frequencies("norway")
stopifnot(all(km$marker %in% names(freqs)))

# The expected ratios assumed, as a calibration (intercept + slope x allele).
line_through <- function(x1, y1, x2, y2) c(intercept = y1 - (y2 - y1) / (x2 - x1) * x1,
                                           slope = (y2 - y1) / (x2 - x1))
truth <- do.call(rbind, lapply(seq_len(nrow(km)), function(i) {
  first <- as.numeric(km$first_allele[i])
  last <- as.numeric(km$last_allele[i])
  short <- km$repeat_unit[i] == 3
  back <- line_through(first, if (short) 0.08 else 0.04, last, if (short) 0.16 else 0.12)
  rows <- data.frame(marker = km$marker[i], type = c("back", "forward", "double_back"),
                     intercept = c(back[["intercept"]], if (short) 0.04 else 0.01,
                                   back[["intercept"]] / 10),
                     slope = c(back[["slope"]], 0, back[["slope"]] / 10))
  if (km$marker[i] %in% half_back_markers) {
    rows <- rbind(rows, data.frame(marker = km$marker[i], type = "half_back",
                                   intercept = 0.015, slope = 0))
  }
  rows
}))
truth$se_intercept <- NA
truth$se_slope <- NA
truth <- read_stutter_calibration(truth)

set.seed(20251226)
donors <- sprintf("D%03d", 1:200)
refs <- do.call(rbind, lapply(donors, function(p) {
  do.call(rbind, lapply(km$marker, function(mk) {
    f <- freqs[[mk]]
    a <- sample(names(f), 2, replace = TRUE, prob = f)
    data.frame(person = p, marker = mk, allele1 = a[1], allele2 = a[2])
  }))
}))
profiles <- lapply(seq_along(donors), function(i) {
  simulate_peaks(refs, donors[i], 1, mean = 8000, cv = 0.05, threshold = 10,
                 stutter = c(back = 1, forward = 1, double_back = 1, half_back = 1),
                 stutter_calibration = truth, half_back_markers = half_back_markers,
                 kit = kit, seed = i)
})
names(profiles) <- donors

cal <- calibrate_stutter(
  profiles, refs, kit = kit, half_back_markers = half_back_markers,
  source = paste("example: calibrate_stutter() on 200 single-source GlobalFiler profiles drawn",
                 "by simulate_peaks() (data-raw/globalfiler-stutter.R), not a laboratory's",
                 "measurement"))
print(cal)
both <- merge(as.data.frame(cal), as.data.frame(truth), by = c("marker", "type"))
z <- c((both$intercept.x - both$intercept.y) / both$se_intercept.x,
       (both$slope.x - both$slope.y) / both$se_slope.x)
cat(sprintf("estimates against the assumed ratios: %d rows, |z| at most %.2f\n", nrow(both),
            max(abs(z))))
write_stutter_calibration(cal, file.path("inst", "extdata", "globalfiler-stutter.csv"))
