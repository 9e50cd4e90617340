# Front door: `make demo` and `make test` do all set-up on a fresh Debian machine.

BUILD_DIR    ?= build
ASAN_DIR     ?= build-asan
TSAN_DIR     ?= build-tsan
BENCH_DIR    ?= build-bench
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES     := g++ make cmake pkg-config libfftw3-dev libgtest-dev valgrind \
                libsndfile1-dev libtag1-dev python3-mutagen python3-pytest \
                libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg \
                pybind11-dev python3-dev python3-numpy python3-dask python3-distributed \
                vamp-plugin-sdk vamp-examples beets python3-matplotlib python3-mido sox
BENCH_PACKAGES := libbenchmark-dev time bc

FUZZ_DIR     ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PACKAGES := clang libclang-rt-dev

.PHONY: all deps build test sanitize tsan demo bench fuzz install uninstall python clean

PREFIX       ?= /usr/local
SUDO         := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

all: build

deps:
	@sh tools/install-deps.sh $(PACKAGES)

# The system's own Python (the one Debian's numpy, pybind11 and Dask are for),
# whatever else is first on the PATH.
PYTHON       := /usr/bin/python3

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DTONVERA_SANITIZE=address,undefined \
	  -DTONVERA_BUILD_PYTHON=OFF
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

# The multi-threaded tests under ThreadSanitizer.
tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DTONVERA_SANITIZE=thread -DTONVERA_BUILD_PYTHON=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS) --target tonvera_thread_tests
	ctest --test-dir $(TSAN_DIR) --output-on-failure -L threads

# Where the Python package goes: the system python3's own place for the
# default prefix (what make python uses), PREFIX/lib/python3.N/site-packages
# for another.
PYTHON_DIR    = $$($(PYTHON) -c 'import sysconfig; print(sysconfig.get_path("purelib") if "$(PREFIX)" == "/usr/local" else sysconfig.get_path("purelib", "posix_prefix", vars={"base": "$(PREFIX)", "platbase": "$(PREFIX)"}))')

# The Python package, built and installed for the system's python3:
# import tonvera; python3 -m tonvera.distributed. Beside it the beets plugin,
# which beets finds as beetsplug.tonvera (beets' beetsplug is a namespace
# package, so the folder holds no __init__.py).
define install_python
	@dest=$(PYTHON_DIR) && \
	  echo "installing the tonvera package into $$dest" && \
	  $(SUDO) mkdir -p "$$dest/tonvera" && \
	  $(SUDO) cp $(BUILD_DIR)/python/tonvera/*.py $(BUILD_DIR)/python/tonvera/_tonvera*.so "$$dest/tonvera/" && \
	  $(SUDO) mkdir -p "$$dest/beetsplug" && \
	  $(SUDO) cp $(BUILD_DIR)/python/beetsplug/tonvera.py "$$dest/beetsplug/" && \
	  cd / && PYTHONPATH="$$dest" $(PYTHON) -c 'import tonvera; print("tonvera", tonvera.__version__, "ready")'
endef

# tonvera and tonvera-file with their manual pages, the library, its
# headers, pkg-config file and CMake package, and the Python package as make
# python installs it.
install: build
	$(SUDO) cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	$(install_python)

# Removes what make install put in place (the files CMake listed, the Python
# package and the beets plugin), and the folders of the project's own left
# empty.
uninstall:
	@test -f $(BUILD_DIR)/install_manifest.txt || { echo "uninstall: $(BUILD_DIR)/install_manifest.txt: nothing installed from $(BUILD_DIR)" >&2; exit 1; }
	@dest=$(PYTHON_DIR) && \
	  echo "removing the installed files listed in $(BUILD_DIR)/install_manifest.txt and $$dest/tonvera" && \
	  $(SUDO) xargs -d '\n' rm -f < $(BUILD_DIR)/install_manifest.txt && \
	  $(SUDO) rm -rf "$$dest/tonvera" "$$dest/beetsplug/tonvera.py" && \
	  { $(SUDO) rmdir "$$dest/beetsplug" 2>/dev/null || true; } && \
	  sed 's|/[^/]*$$||' $(BUILD_DIR)/install_manifest.txt | grep -i '/tonvera' | sort -ru | \
	    $(SUDO) xargs -r -d '\n' rmdir --ignore-fail-on-non-empty

python: build
	$(install_python)

demo: build
	@sh tools/demo.sh $(BUILD_DIR)

bench: deps
	@sh tools/install-deps.sh $(BENCH_PACKAGES)
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DTONVERA_BUILD_BENCH=ON -DTONVERA_BUILD_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	sh bench/run.sh $(BENCH_DIR)

# Each fuzz target for FUZZ_SECONDS under libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, starting from its committed corpus; new inputs
# go to $(FUZZ_DIR)/corpus, findings to $(FUZZ_DIR)/findings.
fuzz: deps
	@sh tools/install-deps.sh $(FUZZ_PACKAGES)
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTONVERA_FUZZ=ON -DTONVERA_SANITIZE=address,undefined -DTONVERA_BUILD_PYTHON=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_driver fuzz_audiodata fuzz_chromagram fuzz_file
	@for t in driver audiodata chromagram file; do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/findings/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_DIR)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/findings/$$t/ $(FUZZ_DIR)/corpus/$$t tests/fuzz/corpus/$$t || exit 1; \
	done

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(BENCH_DIR) $(FUZZ_DIR)
