# Kits, thresholds per dye or marker, frequency databases by name, and a lab
# export on a kit from files to a likelihood ratio.

ex_file <- function(f) system.file("extdata", f, package = "peakgamma")

test_that("the kit table lists the common kits with consistent sizes", {
  k <- kits()
  expect_true(all(c("Identifiler", "Identifiler Plus", "NGM SElect", "GlobalFiler",
                    "PowerPlex Fusion 6C", "PowerPlex ESX 17", "PowerPlex ESI 17",
                    "Investigator 24plex") %in% k$kit))
  for (kit in k$kit) {
    km <- kit_markers(kit)
    str <- km[km$type == "STR", ]
    expect_false(anyDuplicated(km$marker) > 0, info = kit)
    expect_true(all(str$repeat_unit %in% 3:5), info = kit)
    # The last ladder allele lies the repeat units between the two above the
    # first: sizes grow with the allele.
    sizes <- mapply(default_allele_size, str$marker, str$last_allele, MoreArgs = list(kit = kit))
    expect_equal(unname(sizes), str$size_last, info = kit)
    expect_true(all(str$size_first > 50 & str$size_last < 500 & str$size_last > str$size_first),
                info = kit)
    expect_identical(k$markers[k$kit == kit], nrow(str))
    # One dye per colour.
    pairs <- unique(km[c("dye", "colour")])
    expect_false(anyDuplicated(pairs$dye) > 0 || anyDuplicated(pairs$colour) > 0, info = kit)
  }
  # The kits' published numbers of autosomal STR markers.
  expect_identical(k$markers[match(c("Identifiler", "Identifiler Plus", "NGM SElect",
                                     "GlobalFiler", "PowerPlex Fusion 6C", "PowerPlex ESX 17",
                                     "PowerPlex ESI 17", "Investigator 24plex"), k$kit)],
                   c(15L, 15L, 16L, 21L, 23L, 16L, 16L, 21L))
  expect_identical(kit_markers("globalfiler"), kit_markers("GlobalFiler"))
  expect_equal(default_allele_size("D22S1045", c("15", "16"), kit = "GlobalFiler"),
               88.5 + c(21, 24))  # a trinucleotide marker: 3 bases per repeat
  # Without a kit the Identifiler sizes stand: TH01 4 at 165 bp.
  expect_equal(default_allele_size("TH01", c("6", "9.3")), c(173, 188))
})

test_that("kit errors name the kit or the marker", {
  expect_error(kit_markers("Foo"), "unknown kit 'Foo'; the kits are: Identifiler, ")
  expect_error(default_allele_size("D99S1", "10", kit = "GlobalFiler"),
               "marker D99S1 is not an STR marker of the kit GlobalFiler")
  path <- file.path(new_tempdir(), "peaks.csv")
  writeLines(c("# export", "replicate,marker,allele,height", "1,TH01,6,500", "1,D99S1,9,420"), path)
  expect_error(read_case(path, NULL, small_freqs, kit = "Identifiler"),
               sprintf("file '%s', line 4: marker D99S1 is not a marker of the kit Identifiler", path),
               fixed = TRUE)
  expect_error(read_case(small_peaks, NULL, small_freqs, kit = "Identifiler", markers = "SE33"),
               "markers: 'SE33' is not an STR marker of the kit Identifiler")
  expect_error(read_case(small_peaks, NULL, small_freqs, exclude = "FGA"),
               "exclude: 'FGA' is not a marker of the case")
})

test_that("with a kit, every kit marker the frequencies cover is evaluated, unless excluded", {
  fq <- rbind(small_freqs, data.frame(marker = "D3S1358", allele = c("15", "16"),
                                      frequency = c(0.6, 0.38)))
  names(fq)[1] <- "Marker"
  pk <- rbind(small_peaks, data.frame(replicate = 1, marker = "AMEL", allele = "X", height = 900))
  expect_message(case <- read_case(pk, NULL, fq, kit = "Identifiler"),
                 "markers of the kit Identifiler left out \\(not in the frequency table\\): D8S1179, D21S11")
  # Kit order; D3S1358 has no peak and stays: its complete drop-out counts.
  expect_identical(case$markers, c("D3S1358", "TH01", "TPOX"))
  model <- build_model(case, hypothesis(2, threshold = 50))
  ll <- loglik(model, mixture = c(0.6, 0.4), mean = 500, cv = 0.3, slope = 0.99, per_marker = TRUE)
  expect_lt(ll[["D3S1358"]], 0)
  expect_equal(sum(ll), ref_loglik_model(model, c(0.6, 0.4), 500, 0.3, slope = 0.99),
               tolerance = 1e-10)
  # The kit's sizes where the data carry none: TH01 4 is at 179 bp in
  # GlobalFiler, so 6 at 187 and 9.3 at 202.
  suppressMessages(gf <- read_case(small_peaks, NULL, small_freqs, kit = "GlobalFiler"))
  th01 <- build_model(gf, hypothesis(1))$markers$TH01
  expect_equal(th01$sizes[match(c("6", "9.3"), th01$alleles)], c(187, 202))
  suppressMessages(cut <- read_case(pk, NULL, fq, kit = "Identifiler", exclude = "d3s1358"))
  expect_identical(cut$markers, c("TH01", "TPOX"))
  # Marker names as the kit writes them.
  low <- small_peaks
  low$marker <- toupper(low$marker)
  suppressMessages(up <- read_case(low, NULL, fq, kit = "Identifiler"))
  expect_identical(up$markers, case$markers)
})

test_that("thresholds per dye or marker reach every engine and match the reference evaluation", {
  peaks <- data.frame(replicate = c(1, 1, 1, 2, 2, 2), marker = rep(c("TH01", "TH01", "TPOX"), 2),
                      allele = rep(c("6", "9.3", "8"), 2), height = c(500, 75, 900, 450, 65, 880))
  case <- read_case(peaks, NULL, small_freqs, kit = "Identifiler", markers = c("TH01", "TPOX"))
  point <- list(mixture = c(0.7, 0.3), mean = 600, cv = 0.3, slope = 0.995, stutter = 0.05)
  one <- build_model(case, hypothesis(2, threshold = 50, drop_in_prob = 0.05))
  cases <- list(
    list(c(green = 80, yellow = 60), c(TH01 = 80, TPOX = 60)),   # TH01 9.3 drops out
    list(c(VIC = 70, NED = 50), c(TH01 = 70, TPOX = 50)),
    list(c(green = 50, TPOX = 100, yellow = 60), c(TH01 = 50, TPOX = 100)),
    list(c(TH01 = 50, TPOX = 50), c(TH01 = 50, TPOX = 50))
  )
  for (cs in cases) {
    model <- build_model(case, hypothesis(2, threshold = cs[[1]], drop_in_prob = 0.05))
    expect_identical(model$thresholds, cs[[2]])
    want <- do.call(ref_loglik_model, c(list(model), point))
    for (engine in c("auto", "allelesum", "enumerate")) {
      got <- do.call(loglik, c(list(model), point, engine = engine))
      expect_equal(got, want, tolerance = 1e-10, info = paste(names(cs[[1]]), engine))
    }
  }
  # Equal thresholds give the one-threshold call.
  same <- build_model(case, hypothesis(2, threshold = c(TH01 = 50, TPOX = 50), drop_in_prob = 0.05))
  expect_identical(same$args, one$args)
  # The 9.3 peaks (75 and 65 RFU) are below 80: absent.
  high <- build_model(case, hypothesis(2, threshold = c(green = 80, yellow = 60)))
  expect_false(any(c(75, 65) %in% high$args$peakHeight))
  # The packed call reads one threshold per marker; the .C entry one only.
  a <- high$args
  expect_identical(a$threshold, c(80, 60))
  a$threshold <- c(80, 60, 70)
  expect_error(peakgamma:::check_loglik_args(a),
               "'threshold' must be a single value or one per marker \\(nM = 2\\), has 3")
})

test_that("bad thresholds stop with the argument, the names and the cause", {
  case <- read_case(small_peaks, NULL, small_freqs, kit = "Identifiler",
                    markers = c("TH01", "TPOX"))
  plain <- read_case(small_peaks, NULL, small_freqs)
  cases <- list(
    list(quote(hypothesis(2, threshold = c(50, 60))), NULL,
         "threshold must be a positive number, or positive numbers named by dye or marker, got numeric of length 2"),
    list(quote(hypothesis(2, threshold = c(blue = -1))), NULL,
         "threshold must be positive numbers, each named by a dye or a marker"),
    list(quote(hypothesis(2, threshold = c(blue = 50, Blue = 60))), NULL,
         "threshold: 'Blue' given more than once"),
    list(quote(hypothesis(2, threshold = c(green = 50, orange = 60))), case,
         "threshold: 'orange' is neither a marker of the case nor a dye; dyes of Identifiler: 6-FAM \\(blue\\), VIC \\(green\\)"),
    list(quote(hypothesis(2, threshold = c(green = 50))), case,
         "threshold: no value for marker TPOX \\(give one per dye or per marker\\)"),
    list(quote(hypothesis(2, threshold = c(green = 50, TPOX = 60))), plain,
         "threshold: 'green' is neither a marker of the case nor a dye; the case has no kit")
  )
  for (cs in cases) {
    run <- function() {
      h <- eval(cs[[1]])
      build_model(cs[[2]], h)
    }
    expect_error(run(), cs[[3]], info = cs[[3]])
  }
})

test_that("frequency databases are read by name, in both layouts", {
  db <- frequency_databases()
  expect_identical(db$name, c("norway", "us-caucasian", "us-esx17"))
  # Markers, the publication, and the widest departure of a marker's sum from 1.
  want <- list(norway = list(35L, "Dupuy et al. (2013)", 1e-6),
               "us-caucasian" = list(29L, "Hill, Duewer, Kline, Coble, Butler (2013)", 1e-9),
               "us-esx17" = list(16L, "Hill et al. (2011)", 0.005))
  for (i in seq_len(nrow(db))) {
    name <- db$name[i]
    w <- want[[name]]
    f <- read_frequencies(name)
    expect_identical(f, read_frequencies(toupper(name)), info = name)
    expect_identical(db$markers[i], w[[1]], info = name)
    expect_match(db$source[i], w[[2]], fixed = TRUE, info = name)
    # The file cites the publication and the CRAN package it was taken from.
    head <- paste(readLines(db$file[i], n = 12), collapse = " ")
    expect_match(head, w[[2]], fixed = TRUE, info = name)
    expect_true(any(grepl("CRAN package", head)), info = name)
    expect_true(all(vapply(f, function(v) all(v > 0 & v <= 1), TRUE)), info = name)
    expect_lt(max(abs(vapply(f, sum, 1) - 1)), w[[3]])
    # Every autosomal STR marker of the kits it claims, in the kits' spelling.
    claimed <- if (db$kits[i] == "all") kits()$kit else strsplit(db$kits[i], ", ")[[1]]
    for (kit in claimed) {
      expect_identical(setdiff(kit_str_markers(kit), names(f)), character(),
                       info = paste(name, kit))
    }
    if (db$kits[i] != "all") {
      others <- setdiff(kits()$kit, claimed)
      expect_true(all(vapply(others, function(kit) !all(kit_str_markers(kit) %in% names(f)), TRUE)),
                  info = name)
    }
  }
  norway <- read_frequencies("norway")
  # The first example's table is the same data at the Identifiler markers.
  identifiler <- read_frequencies(ex_file("identifiler-frequencies.csv"))
  expect_identical(norway[names(identifiler)], identifiler)
  # The NIST frequencies are allele counts among 361 people.
  counts <- unlist(read_frequencies("us-caucasian")) * 722
  expect_equal(counts, round(counts), tolerance = 1e-8)
  expect_error(read_frequencies("nowhere"),
               paste("frequencies file 'nowhere' does not exist \\(nor is it the name of a",
                     "shipped database: norway, us-caucasian, us-esx17\\)"))
  # The wide layout of the same table, with and without row names.
  alleles <- unique(unlist(lapply(norway[1:3], names)))
  wide <- data.frame(allele = alleles, lapply(norway[1:3], function(f) unname(f[alleles])),
                     check.names = FALSE)
  by_name <- function(f) lapply(f, function(v) v[order(names(v))])
  expect_identical(by_name(read_frequencies(wide)), by_name(norway[1:3]))
  named <- wide[-1]
  rownames(named) <- alleles
  expect_identical(by_name(read_frequencies(named)), by_name(norway[1:3]))
})

test_that("published sums other than 1 reach the model as the case reader treats them", {
  esx <- read_frequencies("us-esx17")
  sums <- vapply(esx, sum, 1)
  low <- names(which.min(sums))    # below 1: the remainder is the merged allele
  high <- names(which.max(sums))   # above 1: scaled to 1, silently (less than 1.02)
  expect_lt(sums[[low]], 1)
  expect_gt(sums[[high]], 1)
  peaks <- data.frame(replicate = 1, marker = c(low, high),
                      allele = c(names(esx[[low]])[1], names(esx[[high]])[1]), height = 800)
  expect_silent(case <- read_case(peaks, NULL, "us-esx17", markers = c(low, high)))
  expect_equal(sum(case$frequencies[[high]]), 1)
  expect_identical(case$frequencies[[low]], esx[[low]])
  model <- build_model(case, hypothesis(1, threshold = 50))
  freq <- split(model$args$alleleFreq, rep(case$markers, model$args$nA))
  expect_identical(tail(model$markers[[low]]$alleles, 1), "rest")
  expect_equal(tail(freq[[low]], 1), 1 - sums[[low]])
  expect_false("rest" %in% model$markers[[high]]$alleles)
})

test_that("the example cases give the log-likelihoods they gave before the kit table was rebuilt", {
  # Both carry measured sizes; alleles without a peak take the kit's sizes
  # moved by the median offset of the measured ones, so a kit table that
  # shifts a marker's sizes leaves them alone. Values of the earlier table;
  # the GlobalFiler case's since stutter_alleles lists back targets the
  # frequency table lacks (D16S539 7, D22S1045 10, at frequency 0; listed
  # only where the table has them it was -991.1399372146).
  one <- suppressMessages(read_case(ex_file("example-peaks.csv"), ex_file("example-references.csv"),
                                    ex_file("identifiler-frequencies.csv")))
  gf <- suppressMessages(read_case(ex_file("globalfiler-export-peaks.txt"),
                                   ex_file("globalfiler-export-references.txt"), "norway",
                                   kit = "GlobalFiler"))
  cases <- list(
    list(one, 50, list(mixture = c(0.55, 0.3, 0.15), mean = 1500, cv = 0.22, slope = 0.997,
                       stutter = 0.06), -795.8087841155),
    list(gf, c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50),
         list(mixture = c(0.6, 0.25, 0.15), mean = 1200, cv = 0.25, slope = 0.996,
              stutter = 0.07), -990.7541877111))
  for (cs in cases) {
    model <- build_model(cs[[1]], hypothesis(3, conditioned = c("victim", "suspect"),
                                             threshold = cs[[2]], drop_in_prob = 0.05,
                                             stutter_alleles = TRUE))
    got <- do.call(loglik, c(list(model), cs[[3]]))
    expect_equal(got, cs[[4]], tolerance = 1e-10)
    expect_equal(do.call(ref_loglik_model, c(list(model), cs[[3]])), got, tolerance = 1e-10)
  }
})

test_that("a GlobalFiler export goes from files to a likelihood ratio, one call per step", {
  msgs <- character()
  case <- withCallingHandlers(
    read_case(ex_file("globalfiler-export-peaks.txt"), ex_file("globalfiler-export-references.txt"),
              "norway", kit = "GlobalFiler"),
    message = function(m) { msgs <<- c(msgs, conditionMessage(m)); invokeRestart("muffleMessage") })
  expect_false(any(grepl("left out", msgs)))
  expect_match(msgs, "ignored \\(the sex and Y markers of GlobalFiler .*\\): Yindel, AMEL, DYS391",
               all = FALSE)
  str <- kit_markers("GlobalFiler")
  expect_identical(case$markers, str$marker[str$type == "STR"])
  expect_identical(case$replicates, c("GF-2026-0117_A", "GF-2026-0117_B"))
  thr <- c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50)
  hp <- hypothesis(3, conditioned = c("victim", "suspect"), threshold = thr, fst = 0.01)
  model <- build_model(case, hp)
  expect_identical(unname(model$thresholds[c("vWA", "TH01", "D5S818")]), c(50, 60, 60))
  point <- list(mixture = c(0.25, 0.6, 0.15), mean = 1200, cv = 0.25, slope = 0.996,
                stutter = 0.07)
  # The measured sizes are used; the independent evaluation agrees.
  expect_equal(do.call(loglik, c(list(model), point)),
               do.call(ref_loglik_model, c(list(model), point)), tolerance = 1e-10)
  hd <- hypothesis(3, conditioned = "victim", threshold = thr, fst = 0.01)
  lr <- likelihood_ratio(case, hp, hd, starts = 1, seed = 1, progress = FALSE)
  expect_gt(lr$log10_lr, 5)
})

test_that("a lab's thresholds for every marker of its kit serve a case of fewer markers", {
  # They stopped with "threshold: 'D3S1358' is neither a marker of the case
  # nor a dye".
  gf <- kit_markers("GlobalFiler")$marker
  lab <- stats::setNames(seq(50, by = 2, length.out = length(gf)), gf)
  case <- read_case(small_peaks, NULL, small_freqs, kit = "GlobalFiler", markers = c("TH01", "TPOX"))
  plain <- read_case(small_peaks, NULL, small_freqs)
  for (cs in list(case, plain)) {
    model <- build_model(cs, hypothesis(2, threshold = lab))
    expect_identical(model$thresholds, lab[c("TH01", "TPOX")])
  }
  cases <- list(
    list(lab[names(lab) != "TPOX"], "threshold: no value for marker TPOX"),
    list(c(lab, TH0l = 50), "threshold: 'TH0l' is neither a marker of the case nor a dye")
  )
  for (cs in cases) {
    expect_error(build_model(case, hypothesis(2, threshold = cs[[1]])), cs[[2]], info = cs[[2]])
  }
})

test_that("a database with women's empty Y rows is searched without an edit", {
  # database_search() stopped like read_case(): "allele1 is missing".
  case <- read_case(small_peaks, small_refs, small_freqs)
  lr <- likelihood_ratio(case, hypothesis(2, "suspect", model_stutter = FALSE),
                         hypothesis(2, model_stutter = FALSE), starts = 1, hessian = FALSE,
                         progress = FALSE)
  path <- file.path(new_tempdir(), "database.txt")
  writeLines(c("Sample Name\tMarker\tAllele 1\tAllele 2",
               "anna\tTH01\t6\t9.3", "anna\tTPOX\t8\t", "anna\tYindel\t\t", "anna\tDYS391\t\t",
               "bo\tTH01\t7\t9.3", "bo\tTPOX\t8\t11", "bo\tYindel\t2\t", "bo\tDYS391\t10\t",
               "cleo\tTH01\t6\t7", "cleo\tTPOX\t\t", "cleo\tD3S1358\tOL\t"), path)
  found <- database_search(lr, path)
  expect_setequal(found$person, c("anna", "bo", "cleo"))
  expect_false(is.unsorted(-found$log10_lr))
  by_person <- found[order(found$person), ]
  expect_identical(by_person$left_out, c("", "", "TPOX"))
  expect_identical(by_person$markers, c(2L, 2L, 1L))
  # bo is the suspect's genotype: his LR is the case's.
  expect_equal(by_person$log10_lr[2], lr$log10_lr, tolerance = 1e-8)
})
