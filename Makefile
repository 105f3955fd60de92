# The two front doors: `make run` builds and starts Tolm, `make test` builds and runs every test (each
# stage runs even when another fails; the run fails at the end naming the failed ones).
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RUN_DIR := build/release
BENCH_DIR := build/bench
TSAN_DIR := build/tsan

.PHONY: deps run-deps ui run-ui test run bench clean

# What running needs, and what the tests need besides.
run-deps:
	@scripts/install-deps run

deps:
	@scripts/install-deps test

run-ui: run-deps
	@cd ui && npm run --silent build

ui: deps
	@cd ui && npm run --silent build

test: deps ui
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLM_SANITIZE=ON -DTOLM_BUILD_TESTS=ON -DTOLM_SHARED_LIBS=ON -DTOLM_WERROR=ON
	@scripts/run-stages \
	  lint "cd ui && npm run --silent lint" \
	  Vitest "cd ui && npm run --silent test" \
	  ctest "cmake --build $(TEST_DIR) -j $(JOBS) && scripts/run-tests $(TEST_DIR) $(JOBS)" \
	  TSan "scripts/run-tsan $(TSAN_DIR) $(JOBS)"

# Tests and benchmarks are switched off outright, whatever an earlier configuration of the folder cached.
run: run-ui
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLM_BUILD_TESTS=OFF -DTOLM_BUILD_BENCH=OFF
	cmake --build $(RUN_DIR) -j $(JOBS)
	$(RUN_DIR)/desktop/tolm-desktop

bench: deps ui
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLM_BUILD_TESTS=ON -DTOLM_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/run-bench $(BENCH_DIR)

clean:
	rm -rf build
