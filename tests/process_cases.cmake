# The cases for the real program, one process_case() each. Included by CMakeLists.txt, which
# registers them, and by run_case.cmake, which runs one of them; each defines process_case().
#
#   PRELOAD  a shim preloaded into the program      ENV     VAR=value pairs set for it
#   STDOUT   the exact standard output              STDOUT_MATCHES  a regex for it instead
#   STDERR   the exact standard error               ENDS    0 (exit status) or SIGABRT
#   TIMED    the real clock decides: run it alone
#   MEASURED its figures go to CTest as measurements linear_us, map_us and ratio
#   MAP_US_AT_LEAST  the shortest index span, in microseconds, that holds the work it was given

include("${CMAKE_CURRENT_LIST_DIR}/reports.cmake")
set(timed_line "ro-vek-0001  N=544 B=800  linear=[0-9]+ us  map=[0-9]+ us  ratio=[0-9]+\\.[0-9]x\n$")

# The program as it is: the index is well over ten times faster.
process_case(benchmark TIMED MEASURED
  STDOUT_MATCHES "^PASS  ${timed_line}" STDERR "" ENDS 0)

# Correctness pass: the scan misses the second query, or finds an earlier entry for it.
process_case(scan_misses_a_query PRELOAD fake_strcmp ENV FAKE_STRCMP_NAME=EVENT_542
  STDOUT "" STDERR "${check1_report}" ENDS SIGABRT)
process_case(scan_finds_an_earlier_entry PRELOAD fake_strcmp
  ENV FAKE_STRCMP_NAME=EVENT_542 FAKE_STRCMP_EQUALS=EVENT_541
  STDOUT "" STDERR "${check2_report}" ENDS SIGABRT)

# The clock: readings t0, t1, t2, t3 in nanoseconds.
process_case(clock_600_us_against_48_us PRELOAD fake_clock
  ENV FAKE_CLOCK_NS=1000000000,1000600000,1000700000,1000748000
  STDOUT "PASS  ro-vek-0001  N=544 B=800  linear=600 us  map=48 us  ratio=12.5x\n"
  STDERR "" ENDS 0)
process_case(clock_index_run_within_one_step PRELOAD fake_clock
  ENV FAKE_CLOCK_NS=1000000000,1000600000,1000700000,1000700999
  STDOUT "PASS  ro-vek-0001  N=544 B=800  linear=600 us  map=0 us  ratio=9999.0x\n"
  STDERR "" ENDS 0)
process_case(clock_scan_run_within_one_step PRELOAD fake_clock
  ENV FAKE_CLOCK_NS=1000000000,1000000999,1000001000,1000049000
  STDOUT "FAIL  ro-vek-0001  N=544 B=800  linear=0 us  map=48 us  ratio=0.0x\n"
  STDERR "${check3_report}" ENDS SIGABRT)
process_case(clock_ratio_exactly_10 PRELOAD fake_clock
  ENV FAKE_CLOCK_NS=1000000000,1000480000,1000500000,1000548000
  STDOUT "PASS  ro-vek-0001  N=544 B=800  linear=480 us  map=48 us  ratio=10.0x\n"
  STDERR "" ENDS 0)
# 479/48 is 9.98: shown rounded as 10.0, and still a failure.
process_case(clock_ratio_just_below_10 PRELOAD fake_clock
  ENV FAKE_CLOCK_NS=1000000000,1000479000,1000500000,1000548000
  STDOUT "FAIL  ro-vek-0001  N=544 B=800  linear=479 us  map=48 us  ratio=10.0x\n"
  STDERR "${check3_report}" ENDS SIGABRT)
# Each reading is cut to whole microseconds before subtracting: 599.001 us count as 600 and
# 48.999 us as 48; 1 ns across a step counts as 1 us, and 999 ns within one as 0.
process_case(clock_readings_truncated_before_subtracting PRELOAD fake_clock
  ENV FAKE_CLOCK_NS=1000000999,1000600000,1000600000,1000648999
  STDOUT "PASS  ro-vek-0001  N=544 B=800  linear=600 us  map=48 us  ratio=12.5x\n"
  STDERR "" ENDS 0)
process_case(clock_nanoseconds_across_and_within_a_step PRELOAD fake_clock
  ENV FAKE_CLOCK_NS=1000000999,1000001000,1000001000,1000001999
  STDOUT "PASS  ro-vek-0001  N=544 B=800  linear=1 us  map=0 us  ratio=9999.0x\n"
  STDERR "" ENDS 0)

# Each timed span holds exactly its 800 000 lookups: the scan's 1000 passes make 407 string
# comparisons a name (325 600 000), the index's one hash a name, and neither the other's.
process_case(timed_spans_hold_all_the_work PRELOAD count_work
  STDOUT "PASS  ro-vek-0001  N=544 B=800  linear=600 us  map=48 us  ratio=12.5x\n"
  STDERR "work: scan span 325600000 strcmp 0 hashes, index span 0 strcmp 800000 hashes\n" ENDS 0)

# A string hash a microsecond slower makes the index fail the verdict, its line kept. Its span
# holds the 800 000 waits of a microsecond and at least 10 ms of the index's own work (over
# 20 ms here, quiet): every pass ran, each with its wait.
process_case(slowed_index_fails TIMED PRELOAD slow_hash MAP_US_AT_LEAST 810000
  STDOUT_MATCHES "^FAIL  ${timed_line}" STDERR "${check3_report}" ENDS SIGABRT)
# With no extra cost the hash is only called through the library: the index stays fast.
process_case(slowed_by_nothing TIMED PRELOAD slow_hash ENV SLOW_HASH_EXTRA_NS=0
  STDOUT_MATCHES "^PASS  ${timed_line}" STDERR "" ENDS 0)
