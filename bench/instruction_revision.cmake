# Given to another revision's configure as CMAKE_PROJECT_test_ro_vek_0001_INCLUDE by
# bench/instructions.py: that revision's program built around this tree's harness, as this
# tree's own driver is (instruction_driver.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/instruction_driver.cmake")
instruction_driver(lookup_instructions "${PROJECT_BINARY_DIR}")
