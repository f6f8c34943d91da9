# Fuzz driver for the package's native entry points.  It lives with the
# tests, not in the installed package: test-fuzz.R runs a short seeded run,
# tools/fuzz.R (make fuzz) the long one, and a reported case is replayed from
# the repository root with the package installed:
#   library(peakgamma); source("tests/testthat/fuzz-driver.R")
#   fuzz_make_case(<seed>)$run()
# (The name does not start with helper, setup or test, so testthat does not
# source it by itself.)
#
# Every case is generated from one integer seed: a small random profile whose
# arrays are consistent in length with its counts, then a few mutations that
# make the content extreme (NaN, +-Inf, huge and negative values in any
# double; negative, zero and limit counts; indices out of range; every model
# switch).  The entry points that check their own argument lengths (the .Call
# ones) also get cases whose lengths, offsets and types are wrong.
#
# Cases run in batches, each in a child R process, so that a crash of the
# compiled code is seen as a crash of that child and reported with the seed
# that reproduces it.  Inside the child every case is run twice and checked:
#   - the call returns a number (or the entry's documented value) or raises an
#     R error whose message is one of the known classes below;
#   - no warning is raised;
#   - the arrays the caller can see afterwards are unchanged, except the
#     result and the decoded parameter vector;
#   - both runs give identical results.
#
# Entry points are a table (`fuzz_generators`): a new entry, such as an R
# interface over these, needs one generator and one runner added there.

fuzz_int_max <- .Machine$integer.max

# ---------------------------------------------------------------------------
# Known error classes: the patterns of every message a user can get.  A
# message that matches none of them is a finding (an unclear error).
fuzz_error_classes <- c(
  contributors     = "the number of contributors nC must be at least 1",
  conditioned      = "the number of conditioned contributors nCond must not be negative",
  replicates       = "the number of replicates nR must not be negative",
  allele_count     = "the number of alleles nA must not be negative",
  genotype_count   = "the number of genotypes nG must not be negative",
  peak_total       = "the peak counts of the replicates add up to",
  stutter_index    = "stutter index [0-9]+ of allele [0-9]+ is beyond",
  stutter_expect   = "the stutter expectations 'stutterExpect' must be finite and not negative",
  peak_overrun     = "(Row|Col)::subvec\\(\\): indices out of bounds",
  allele_index     = "Mat::elem\\(\\): index out of bounds",
  genotype_index   = "Mat::row\\(\\): index out of bounds",
  gamma_numeric    = "the gamma distribution function could not be evaluated",
  out_of_memory    = "out of memory",
  interrupted      = "the evaluation was interrupted",
  time_limit       = "reached (elapsed|CPU) time limit",
  # checks of the R-level packing
  marker_count     = "the number of markers nM must not be negative",
  arg_kind         = "must be (an integer|a double) vector|must be a number|must be a list",
  # .Call entries, which check lengths, offsets and types themselves
  missing_arg      = "argument '[A-Za-z]+' is missing",
  single_value     = "'[A-Za-z]+' must be a single value",
  arg_type         = "Not compatible with requested type|not a list|Expecting a single value",
  short_vector     = "needs nC \\+ 3 entries|needs nM \\* nC entries|shorter than nM",
  replicate_values = "'rep(Param|Threshold|Typed)' needs",
  slice            = "lies outside the vector",
  no_marker        = "no such marker",
  constraint       = "breaks the sum or ordering constraint"
)

fuzz_classify_error <- function(msg) {
  hit <- vapply(fuzz_error_classes, grepl, logical(1), x = msg)
  if (any(hit)) names(fuzz_error_classes)[which(hit)[1]] else NA_character_
}

# ---------------------------------------------------------------------------
# Value pools.

fuzz_extreme_doubles <- c(NaN, NA, Inf, -Inf, 0, -0, -1, 1, -0.5, 0.5, 2,
                          1e308, -1e308, .Machine$double.xmax, 4.9e-324,
                          -4.9e-324, 1e-300, 2^53, 1 + 1e-5, 1 - 1e-5, 1e6, -1e6)
fuzz_extreme_ints <- c(NA_integer_, -fuzz_int_max, -1L, 0L, 1L, 2L, 3L, 7L,
                       fuzz_int_max, fuzz_int_max - 1L, 65535L, 65536L)

pick <- function(x, n = 1) x[sample.int(length(x), n, replace = TRUE)]

# ---------------------------------------------------------------------------
# A random, layout-consistent profile in the flat layout of loglikgammaC.

fuzz_base_args <- function() {
  n_c <- sample(1:3, 1)
  n_m <- sample(c(0L, 1L, 1L, 2L, 2L, 3L), 1)
  n_r <- sample(c(0L, 1L, 1L, 2L, 3L), 1)
  n_cond <- sample(0:n_c, 1)
  markers <- lapply(seq_len(n_m), function(m) {
    n_a <- sample(c(0L, 1L, 2L, 3L, 3L, 4L), 1)
    if (n_a > 0 && runif(1) < 0.7) {
      idx <- which(upper.tri(diag(n_a), diag = TRUE), arr.ind = TRUE)
      geno <- unname(idx - 1L)
    } else {
      n_g <- sample(0:5, 1)
      geno <- matrix(sample.int(max(n_a, 1), 2 * n_g, replace = TRUE) - 1L, n_g, 2)
    }
    storage.mode(geno) <- "integer"
    if (nrow(geno) > 6) geno <- geno[seq_len(6), , drop = FALSE]  # keeps nG^nC small
    freq <- runif(n_a)
    freq <- freq / max(sum(freq), 1e-9)
    peaks <- lapply(seq_len(n_r), function(r) {
      k <- if (n_a > 0) sample(0:n_a, 1) else 0L
      data.frame(allele = sample.int(max(n_a, 1), k, replace = runif(1) < 0.2) - 1L,
                 height = pick(c(runif(k, 0, 2000), 0, 49.9, 50, 50.1), k))
    })
    mk <- list(freq = freq, geno = geno, genoProb = runif(nrow(geno)),
               stutter = if (runif(1) < 0.5) integer(n_a) else sample(0:n_a, n_a, TRUE),
               size = runif(n_a, 80, 400),
               count = if (runif(1) < 0.7) integer(n_a) else sample(0:5, n_a, TRUE),
               peaks = peaks)
    mk$total <- sum(mk$count)
    mk
  })
  n_g <- vapply(markers, function(mk) nrow(mk$geno), 1L)
  w <- sort(runif(n_c), decreasing = TRUE)
  w <- w / sum(w)
  transformed <- sample(0:1, 1)
  param <- if (transformed == 1) {
    c(rnorm(n_c - 1), log(runif(1, 100, 2000)), log(runif(1, 0.1, 1)),
      log(pick(c(1, runif(1, 0.98, 1)))), rnorm(1))
  } else {
    c(head(w, -1), runif(1, 100, 2000), runif(1, 0.1, 1),
      pick(c(1, runif(1, 0.98, 1))), pick(c(0, 0, runif(1, 0, 0.2))))
  }
  known <- matrix(-1L, n_m, n_c)
  for (m in seq_len(n_m)) {
    for (c in seq_len(n_c)) {
      if (n_g[m] > 0 && runif(1) < 0.3) known[m, c] <- sample.int(n_g[m], 1) - 1L
    }
  }
  # Drawn in this order, so that a seed keeps giving the same case.
  loglik <- pick(c(0, 0, 0, 5))
  n_param <- n_c + pick(c(3L, 3L, 2L))
  drop_in_prob <- pick(c(0, 0, 0.05, runif(1, 0, 0.3)))
  threshold <- pick(c(50, 50, runif(1, 0, 100)))
  fst <- pick(c(0, 0, 0.02, runif(1, 0, 0.3)))
  drop_in_rate <- pick(c(0, 0, 0.01, runif(1, 0, 0.1)))
  args <- peakgamma:::pack_loglik_args(
    markers, n_c, param, n_cond = n_cond, n_rep = n_r, known = known,
    n_param = n_param, transformed = transformed, drop_in_prob = drop_in_prob,
    threshold = threshold, fst = fst, drop_in_rate = drop_in_rate, loglik = loglik)
  # The counts that the arrays were sized for.
  attr(args, "layout") <- list(nC = n_c, nM = n_m)
  args
}

fuzz_double_args <- c("loglik", "param", "peakHeight", "genoProb", "alleleFreq",
                      "dropInProb", "threshold", "fst", "dropInRate", "alleleSize")

# Mutations that keep every array at least as long as the counts require.
# Each takes and returns the argument list and names its class.
fuzz_content_mutations <- list(
  extreme_double = function(a) {
    f <- pick(fuzz_double_args)
    n <- length(a[[f]])
    if (n > 0) {
      i <- sample.int(n, sample.int(n, 1))
      a[[f]][i] <- pick(fuzz_extreme_doubles, length(i))
    }
    a
  },
  model_switch = function(a) {
    f <- pick(c("dropInProb", "fst", "dropInRate", "threshold"))
    a[[f]] <- pick(c(0, -0, 1e-12, 0.05, 0.5, 1, 1.5, -0.1))
    if (runif(1) < 0.5) a$transformed <- pick(c(0L, 1L, 2L, -1L, NA_integer_))
    if (runif(1) < 0.5) a$nParam <- a$nC + pick(c(2L, 3L, 4L, -a$nC))
    k <- a$nC + pick(1:2)  # degradation slope or stutter proportion
    if (isTRUE(k <= length(a$param))) a$param[k] <- pick(c(1, 1 + 1.1e-5, 0.99, 0, 0.1, -0.1, 1.5))
    a
  },
  count_limit = function(a) {
    f <- pick(c("nParam", "nCond", "transformed", "nC", "nM", "nR"))
    v <- pick(fuzz_extreme_ints)
    # Counts that size arrays may only shrink (or turn invalid); nR only to
    # 0 or below, since the per-replicate counts are read in blocks of nR.
    size <- attr(a, "layout")[[f]]
    if (f %in% c("nC", "nM") && !isTRUE(v <= size)) v <- pick(c(0L, -1L, size - 1L))
    if (f == "nR" && isTRUE(v > 0)) v <- pick(c(0L, -1L))
    a[[f]] <- as.integer(v)
    a
  },
  marker_count = function(a) {
    f <- pick(c("nA", "nG", "nPeak", "nAlleleCount"))
    n <- length(a[[f]])
    if (n > 0) {
      i <- sample.int(n, 1)
      v <- pick(c(0L, -1L, -2L, -fuzz_int_max, NA_integer_, a[[f]][i] - 1L))
      if (f == "nAlleleCount") v <- pick(c(v, fuzz_int_max))
      a[[f]][i] <- as.integer(v)
      # A count at the limit is paired with one that takes it back, so that
      # the marker's total still fits its peaks.
      n_r <- a$nR
      if (f == "nPeak" && is.integer(n_r) && isTRUE(n_r > 1) && runif(1) < 0.3) {
        block <- (i - 1L) %/% n_r * n_r
        a$nPeak[block + sample.int(n_r, 2)] <- c(fuzz_int_max, -fuzz_int_max)
      }
    }
    a
  },
  bad_index = function(a) {
    f <- pick(c("peakAllele", "genoAllele", "knownGeno", "stutterIdx", "alleleCount"))
    n <- length(a[[f]])
    if (n > 0) {
      i <- sample.int(n, 1)
      top <- max(c(a$nA, a$nG, 1L), na.rm = TRUE)
      a[[f]][i] <- as.integer(pick(c(top, top + 1L, -1L, -7L, fuzz_extreme_ints)))
    }
    a
  }
)

# Mutations for entries that check lengths, offsets and types themselves.
fuzz_layout_mutations <- list(
  bad_offset = function(a) {
    f <- pick(c("peakStart", "alleleStart", "genoStart", "genoProbStart"))
    n <- length(a[[f]])
    if (n > 0) a[[f]][sample.int(n, 1)] <- pick(c(-1L, 1L, 100L, fuzz_int_max, NA_integer_))
    a
  },
  bad_length = function(a) {
    f <- pick(names(a))
    n <- length(a[[f]])
    a[[f]] <- a[[f]][seq_len(pick(c(0L, max(n - 1L, 0L), n + 1L)))]
    a
  },
  bad_type = function(a) {
    f <- pick(names(a))
    a[[f]] <- pick(list(NULL, "a", as.double(a[[f]]) + 0.5, list(1), TRUE, 1e10))[[1]]
    a
  },
  missing_arg = function(a) {
    a[[pick(names(a))]] <- NULL
    a
  },
  big_count = function(a) {
    f <- pick(c("nC", "nM", "nR", "nA", "nG", "nPeak"))
    n <- length(a[[f]])
    if (n > 0) a[[f]][sample.int(n, 1)] <- pick(c(fuzz_int_max, 1000L, 100000L, 4L))
    a
  }
)

fuzz_mutate <- function(a, mutations, n) {
  applied <- character(0)
  for (k in seq_len(n)) {
    nm <- pick(names(mutations))
    # A mutation that cannot apply to what earlier ones left (say, a count
    # that is now a string) is skipped; generation stays deterministic.
    b <- tryCatch(mutations[[nm]](a), error = function(e) NULL)
    if (is.null(b)) next
    a <- b
    applied <- c(applied, nm)
  }
  attr(a, "mutations") <- applied
  a
}

# ---------------------------------------------------------------------------
# Runners: each calls one entry point and returns
#   list(value = <what the entry returns, reduced to what is compared>,
#        changed = <names of caller-visible arrays that changed>).

fuzz_run_c <- function(args) {
  res <- do.call(.C, c(list("loglikgammaC"), args,
                       list(NAOK = TRUE, PACKAGE = "peakgamma")))
  keep <- setdiff(names(args), c("loglik", "param"))
  same <- mapply(identical, res[keep], args[keep])
  if (!is.double(res$loglik) || length(res$loglik) != 1) stop("FUZZ: loglik is not one number")
  list(value = list(res$loglik, res$param), changed = keep[!same])
}

fuzz_run_combinations <- function(args, marker) {
  snapshot <- serialize(list(args, marker), NULL)
  res <- tryCatch(.Call("peakgamma_marker_combinations", args, marker,
                        PACKAGE = "peakgamma"),
                  error = function(e) e)
  # .Call sees the caller's vectors themselves: they must be as they were,
  # whether the call succeeded or not.
  changed <- if (identical(serialize(list(args, marker), NULL), snapshot)) character(0) else "args"
  if (inherits(res, "error")) {
    attr(res, "changed") <- changed
    stop(res)
  }
  if (!is.list(res) || !is.double(res$likelihood) || length(res$likelihood) != 1 ||
      !is.double(res$terms) || !is.integer(res$genotypes) ||
      nrow(res$genotypes) != length(res$terms)) {
    stop("FUZZ: malformed result of peakgamma_marker_combinations")
  }
  list(value = res, changed = changed)
}

fuzz_run_profile <- function(args, per_marker) {
  profile_loglik <- get("profile_loglik", asNamespace("peakgamma"))
  res <- profile_loglik(args, per_marker = per_marker)
  if (!is.double(res) || length(res) != (if (per_marker) max(args$nM, 0L) else 1L)) {
    stop("FUZZ: profile_loglik did not return its numbers")
  }
  list(value = res, changed = character(0))
}

# ---------------------------------------------------------------------------
# The table of generators.  Each returns list(run = function() ..., input = ...)
# where run() performs one call; `input` is what reproduces it.

fuzz_generators <- list(
  dotC = function() {
    a <- fuzz_mutate(fuzz_base_args(), fuzz_content_mutations, sample(0:3, 1))
    list(input = a, run = function() fuzz_run_c(a))
  },
  combinations = function() {
    layout <- runif(1) < 0.5
    muts <- if (layout) c(fuzz_content_mutations, fuzz_layout_mutations) else fuzz_content_mutations
    a <- fuzz_mutate(fuzz_base_args(), muts, sample(0:3, 1))
    n_m <- suppressWarnings(as.integer(a$nM))
    marker <- if (runif(1) < 0.85 && length(n_m) == 1 && !is.na(n_m) && n_m >= 1) {
      sample.int(n_m, 1)
    } else {
      pick(list(0L, -1L, NA_integer_, 1e10, "1", NULL, 1:2, 4L, 1.5))[[1]]
    }
    list(input = list(args = a, marker = marker),
         run = function() fuzz_run_combinations(a, marker))
  },
  profile = function() {
    muts <- if (runif(1) < 0.5) c(fuzz_content_mutations, fuzz_layout_mutations) else fuzz_content_mutations
    a <- fuzz_mutate(fuzz_base_args(), muts, sample(0:3, 1))
    per_marker <- runif(1) < 0.5
    list(input = list(args = a, per_marker = per_marker),
         run = function() fuzz_run_profile(a, per_marker))
  }
)

# ---------------------------------------------------------------------------
# One case: generate from its seed, run twice, check the properties.

fuzz_case_seed <- function(seed, i) as.integer((seed * 1000003 + i) %% 2147483647)

fuzz_make_case <- function(case_seed) {
  set.seed(case_seed)
  gen <- pick(names(fuzz_generators))
  # Extreme integers overflow in the generator's arithmetic on purpose.
  c(list(generator = gen, seed = case_seed), suppressWarnings(fuzz_generators[[gen]]()))
}

fuzz_once <- function(run) {
  warnings <- character(0)
  out <- withCallingHandlers(
    tryCatch(run(), error = function(e) e),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(out = out, warnings = warnings)
}

# Returns list(outcome = <class of outcome>, problem = NULL or a description).
fuzz_check_case <- function(case) {
  first <- fuzz_once(case$run)
  second <- fuzz_once(case$run)
  problems <- character(0)
  out <- first$out
  if (length(first$warnings) > 0) {
    problems <- c(problems, paste("warning:", first$warnings[1]))
  }
  if (inherits(out, "error")) {
    msg <- conditionMessage(out)
    cls <- fuzz_classify_error(msg)
    if (is.na(cls) || grepl("^FUZZ:", msg)) problems <- c(problems, paste("unclear error:", msg))
    if (length(attr(out, "changed")) > 0) problems <- c(problems, "caller's arrays changed after an error")
    outcome <- paste0("error:", cls)
    if (!inherits(second$out, "error") || !identical(conditionMessage(second$out), msg)) {
      problems <- c(problems, "second run differs")
    }
  } else {
    if (length(out$changed) > 0) {
      problems <- c(problems, paste("caller's arrays changed:", paste(out$changed, collapse = ", ")))
    }
    if (inherits(second$out, "error") || !identical(second$out$value, out$value)) {
      problems <- c(problems, "second run differs")
    }
    v <- out$value
    v <- if (is.list(v) && !is.null(v$likelihood)) suppressWarnings(log(v$likelihood)) else if (is.list(v)) v[[1]] else v
    outcome <- if (length(v) == 0) "value:empty" else if (anyNA(v)) "value:NaN" else if (all(is.finite(v))) "value:finite" else if (any(v == Inf)) "value:+Inf" else "value:-Inf"
  }
  list(outcome = paste(case$generator, outcome),
       problem = if (length(problems)) paste(problems, collapse = "; ") else NULL)
}

# Runs cases first .. first + n - 1 of `seed` in this process, writing the
# index of each case to `progress` before it runs (so that a crash can be
# attributed), and returns the tallies and problems.
fuzz_batch <- function(seed, first, n, progress = NULL, deadline = Inf) {
  con <- if (!is.null(progress)) file(progress, "w") else NULL
  if (!is.null(con)) on.exit(close(con))
  outcomes <- character(0)
  problems <- list()
  done <- 0L
  for (i in first + seq_len(n) - 1L) {
    if (Sys.time() > deadline) break
    cs <- fuzz_case_seed(seed, i)
    if (!is.null(con)) { writeLines(as.character(i), con); flush(con) }
    case <- fuzz_make_case(cs)
    # The library prints its bounds messages on the console as well.
    res <- NULL
    utils::capture.output(res <- fuzz_check_case(case))
    outcomes <- c(outcomes, res$outcome)
    if (!is.null(res$problem)) {
      problems[[length(problems) + 1]] <- list(seed = seed, index = i, case_seed = cs,
                                               generator = case$generator,
                                               problem = res$problem)
    }
    done <- done + 1L
  }
  list(cases = done, outcomes = table(outcomes), problems = problems)
}

# Child-process entry: reads the batch description, writes the result.
fuzz_child <- function(batch_file) {
  b <- readRDS(batch_file)
  suppressPackageStartupMessages(library(peakgamma, lib.loc = b$lib))
  res <- fuzz_batch(b$seed, b$first, b$n, progress = b$progress, deadline = b$deadline)
  saveRDS(res, b$result)
}

# Runs the fuzzer: batches of `batch` cases in child R processes, `jobs` at a
# time, until `calls` cases or `seconds` have passed.  Returns a summary; a
# crash (the child died) or a hang (`timeout`) is a problem with the seed and
# index of the case that was running, whose input is saved under `out_dir`.
# `driver` is the path of this file, which every child sources.
fuzz_run <- function(seed = 1L, calls = 2000L, seconds = 60, batch = 500L,
                     jobs = 1L, timeout = 120, out_dir = tempfile("fuzz-"),
                     lib = NULL, driver, mem_limit_mb = NULL) {
  if (missing(driver) || !is.character(driver) || length(driver) != 1 || !file.exists(driver)) {
    stop("fuzz_run() needs 'driver', the path of the fuzz driver file", call. = FALSE)
  }
  # The children run in other working directories' terms: an absolute path.
  driver <- normalizePath(driver)
  if (is.null(lib)) lib <- dirname(find.package("peakgamma"))
  dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
  start <- Sys.time()
  deadline <- start + seconds
  rscript <- file.path(R.home("bin"), "Rscript")
  starts <- seq.int(1L, calls, by = batch)

  run_batch <- function(first) {
    if (Sys.time() > deadline) return(NULL)
    n <- min(batch, calls - first + 1L)
    tag <- file.path(out_dir, sprintf("batch-%d-%d", seed, first))
    b <- list(seed = seed, first = first, n = n, lib = lib, deadline = deadline,
              progress = paste0(tag, ".progress"), result = paste0(tag, ".rds"))
    saveRDS(b, paste0(tag, ".in"))
    expr <- sprintf("source(%s); fuzz_child(%s)", deparse(driver), deparse(paste0(tag, ".in")))
    # A memory limit turns a runaway allocation into an error instead of
    # taking the machine's memory (not usable under AddressSanitizer, which
    # reserves a large address space).
    cmd <- paste(shQuote(rscript), "--vanilla -e", shQuote(expr))
    if (!is.null(mem_limit_mb)) cmd <- sprintf("ulimit -v %d; exec %s", as.integer(mem_limit_mb * 1024), cmd)
    status <- suppressWarnings(system2("sh", c("-c", shQuote(cmd)),
                                       stdout = paste0(tag, ".out"), stderr = paste0(tag, ".err"),
                                       timeout = timeout))
    if (status == 0 && file.exists(b$result)) return(readRDS(b$result))
    # The child died or hung: the last case it started is the culprit.
    last <- if (file.exists(b$progress)) tail(readLines(b$progress, warn = FALSE), 1) else character(0)
    idx <- if (length(last)) as.integer(last) else first
    cs <- fuzz_case_seed(seed, idx)
    crashed <- tryCatch(fuzz_make_case(cs), error = function(e) list(input = NULL, generator = "driver"))
    saveRDS(crashed$input, paste0(tag, "-crash-input.rds"))
    err <- if (file.exists(paste0(tag, ".err"))) tail(readLines(paste0(tag, ".err"), warn = FALSE), 20) else ""
    list(cases = max(idx - first, 0L), outcomes = table(character(0)),
         problems = list(list(seed = seed, index = idx, case_seed = cs,
                              generator = crashed$generator,
                              problem = sprintf("child R process %s (status %s); input saved in %s\n%s",
                                                if (status == 124) "timed out" else "crashed",
                                                status, paste0(tag, "-crash-input.rds"),
                                                paste(err, collapse = "\n")))))
  }

  results <- if (jobs > 1) {
    parallel::mclapply(starts, run_batch, mc.cores = jobs, mc.preschedule = FALSE)
  } else {
    lapply(starts, run_batch)
  }
  results <- Filter(Negate(is.null), results)
  results <- lapply(results, function(r) {
    if (!inherits(r, "try-error")) return(r)
    list(cases = 0L, outcomes = table(character(0)),
         problems = list(list(seed = seed, index = NA_integer_, case_seed = NA_integer_,
                              generator = "driver", problem = paste("driver failed:", r))))
  })
  outcomes <- unlist(lapply(results, function(r) rep(names(r$outcomes), as.integer(r$outcomes))))
  summary <- list(seed = seed,
                  cases = sum(vapply(results, function(r) as.integer(r$cases), 1L)),
                  seconds = as.numeric(difftime(Sys.time(), start, units = "secs")),
                  outcomes = sort(table(outcomes), decreasing = TRUE),
                  problems = do.call(c, lapply(results, `[[`, "problems")))
  # Every case calls its entry point twice.
  summary$calls <- 2L * summary$cases
  summary
}

fuzz_print <- function(s) {
  cat(sprintf("fuzz seed %d: %d cases, %d calls in %.1f s, %d problems\n",
              s$seed, s$cases, s$calls, s$seconds, length(s$problems)))
  print(as.data.frame(s$outcomes, responseName = "cases", stringsAsFactors = FALSE),
        row.names = FALSE)
  for (p in s$problems) {
    cat(sprintf("PROBLEM [%s] seed %d case %d (fuzz_make_case(%d)): %s\n",
                p$generator, p$seed, p$index, p$case_seed, p$problem))
  }
  invisible(s)
}
