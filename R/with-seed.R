# Runs `expr` with a seed, leaving the global random number state untouched.
# The seed always starts R's default generator, so that it gives the same
# numbers whatever generator the session (or a worker's L'Ecuyer-CMRG
# stream) has.
with_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  with_rng_state({
    set.seed(seed, kind = "default", normal.kind = "default", sample.kind = "default")
    expr
  })
}

# Runs `expr` and puts the global random number state back afterwards: the
# generator's kind as well as its seed, so that an `expr` that switches to
# another generator (L'Ecuyer-CMRG streams, say) leaves no trace.
with_rng_state <- function(expr) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()) else NULL
  kind <- RNGkind()
  on.exit({
    # Setting the kind reseeds the generator, so it comes before the seed.
    RNGkind(kind[1], kind[2], kind[3])
    if (is.null(old)) {
      if (exists(".Random.seed", globalenv())) rm(".Random.seed", envir = globalenv())
    } else {
      assign(".Random.seed", old, envir = globalenv())
    }
  })
  expr
}
