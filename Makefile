# Convenience targets over CMake; the build directory is build/.
#   make run     installs what building the program needs (scripts/deps.sh run), builds only
#                the program, and runs it: ARGS="..." gives its command line
#   make test    installs what the tests need (scripts/deps.sh test), builds everything and
#                runs every test
#   make install builds the program and the library, installs them under PREFIX (DESTDIR
#                staged), the program stripped
#   make package Debian packages in build/packages
# NO_DEPS=1 skips the checking and installing of what is needed.
BUILD ?= build
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# ARGS is pasted into the shell command line that runs the program: quote it for the shell
# as you would there, and put the whole value in single quotes for make, for example
#   make run ARGS='DEBUG ls PARMS\(-l\)'
ARGS ?= sh -c "echo Hello from the child; echo on its error stream >&2; exit 3"
DEPS = NO_DEPS=$(NO_DEPS) scripts/deps.sh
MAKEFLAGS += --no-print-directory

.PHONY: all build program test stress torture run install package clean sanitize fuzz bench mutants

all: build

# The first configuration leaves the tests out, so that building the program needs no
# GoogleTest; "make build" and "make test" switch them on.
CONFIGURE = test -f $(BUILD)/CMakeCache.txt || \
  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKESTRAVO_TESTS=OFF

build:
	@$(DEPS) test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKESTRAVO_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

program:
	@$(DEPS) run
	@$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target kestravo

# $(call CTEST,FOLDER,ARGUMENTS[,ENVIRONMENT]): ctest in the build folder, then why each
# skipped test was skipped (ctest itself shows only "Skipped"); the status is ctest's.
CTEST = status=0; (cd $(1) && $(3) ctest --output-on-failure -j $(JOBS) $(2)) || status=$$?; \
  scripts/skip-reasons.sh $(1); exit $$status

test: build
	$(call CTEST,$(BUILD),--timeout 120 -LE stress)

# The stress group: many monitors at once, large amounts, signals while data stream.
stress: build
	$(call CTEST,$(BUILD),--timeout 120 -L stress)

# The generated runs of the stress group for TORTURE_SECONDS in each of their shards, all
# shards at once (TORTURE_BASE=n: the seeds from n on; SEED=n replays one run).
TORTURE_SECONDS ?= 300
TORTURE_BASE ?= $(shell date +%s)000
# The shards are the test's own, as it lists them.
TORTURE_SHARDS = $(BUILD)/tests/test_stress --gtest_list_tests --gtest_filter='Shards/Torture.*' | \
  sed -n 's|^  [^ ]*/\([0-9][0-9]*\).*|\1|p'
torture: build
	@shards=$$($(TORTURE_SHARDS)); \
	echo "torture: $(TORTURE_SECONDS) s in each of $$(echo $$shards | wc -w) shards, seeds from $(TORTURE_BASE)"; \
	for shard in $$shards; do \
	  TORTURE_SECONDS=$(TORTURE_SECONDS) TORTURE_BASE=$(TORTURE_BASE) $(BUILD)/tests/test_stress \
	    --gtest_filter="Shards/Torture.*/$$shard" > $(BUILD)/torture-$$shard.log 2>&1 & \
	done; wait; \
	grep -h -E '^shard|^seed|replay' $(BUILD)/torture-*.log; \
	! grep -q -E '^\[  FAILED  \]' $(BUILD)/torture-*.log

run: program
	@$(BUILD)/kestravo $(ARGS); echo "(kestravo ended with exit code $$?)"

install:
	@$(DEPS) run
	@$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target kestravo kestravo_lib kestravo_manpage
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

package:
	@$(DEPS) run
	@$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target package

clean:
	rm -rf $(BUILD)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the threaded
# tests (relays, session manager, queues) under ThreadSanitizer; the stress group stays out.
# The instrumented builds do not stop on warnings: g++ 12 reports false uninitialised reads
# inside sanitized std::regex.
SANITIZE_THREADED ?= e2e|platform|specfio|monitor|sysctl
sanitize:
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAVO_SANITIZE=address,undefined -DKESTRAVO_WERROR=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)
	$(call CTEST,$(BUILD)-asan,--timeout 300 -LE stress,ASAN_OPTIONS=detect_leaks=1)
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAVO_SANITIZE=thread -DKESTRAVO_WERROR=OFF
	cmake --build $(BUILD)-tsan -j $(JOBS)
	$(call CTEST,$(BUILD)-tsan,--timeout 300 -LE stress -R '$(SANITIZE_THREADED)',TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 atexit_sleep_ms=0")

# Each libFuzzer target for FUZZ_SECONDS, from its seed corpus (new finds stay in the build tree).
FUZZ_SECONDS ?= 60
# The targets are the files fuzz/fuzz_TARGET.cpp.
FUZZ_TARGETS = $(patsubst fuzz/fuzz_%.cpp,%,$(wildcard fuzz/fuzz_*.cpp))
fuzz:
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRAVO_FUZZ=ON -DKESTRAVO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD)-fuzz/corpus/$$t $(BUILD)-fuzz/artifacts; \
	  echo "fuzz_$$t: $(FUZZ_SECONDS) s"; \
	  $(BUILD)-fuzz/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)-fuzz/artifacts/$$t- $(BUILD)-fuzz/corpus/$$t fuzz/corpus/$$t \
	    >/dev/null 2>$(BUILD)-fuzz/fuzz_$$t.log || { tail -40 $(BUILD)-fuzz/fuzz_$$t.log; exit 1; }; \
	  grep -E 'stat::number_of_executed_units' $(BUILD)-fuzz/fuzz_$$t.log; \
	done

# The benchmark against peers and same-chunk references (QUICK=1: smaller amounts).
bench: build
	./$(BUILD)/bench/kbench ./$(BUILD)/kestravo ./$(BUILD)/tests/kestravo_testchild

# Plants each fault of tests/mutants/faults.txt in a copy of the sources and runs the tests
# against it; lists the faults that no test notices. MUTANTS_JOBS copies work at once; the
# copies stay in $(BUILD)-mutants, so a later run rebuilds only what changed.
MUTANTS_JOBS ?= $(shell echo $$(( $$(nproc 2>/dev/null || echo 2) / 2 )))
mutants:
	JOBS=$(MUTANTS_JOBS) MUTANTS_DIR=$(CURDIR)/$(BUILD)-mutants tests/mutants/run.sh "$(FAULTS)"
