-- The lobby's tables, brought by the patch archive.
return {
  { name = 'East Wind', seats = 2, rule = 'quick hands' },
  { name = 'Bamboo Court', seats = 2, rule = 'full round' },
}
