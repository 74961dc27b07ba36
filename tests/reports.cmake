# The three checks' assertion reports, as the program writes them to standard error.
set(check1_report [=[test_ro_vek_0001: test_ro_vek_0001.cpp:125: int main(): Assertion `r_linear > 0 && "linear_lookup failed"' failed.
]=])
set(check2_report [=[test_ro_vek_0001: test_ro_vek_0001.cpp:126: int main(): Assertion `r_linear == r_map && "map result differs from linear result"' failed.
]=])
set(check3_report [=[test_ro_vek_0001: test_ro_vek_0001.cpp:152: int main(): Assertion `ratio >= 10.0 && "speedup < 10x — fix may not be applied"' failed.
]=])
