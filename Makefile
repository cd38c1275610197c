# The two commands that matter: `make run` opens Bivera, `make test` runs every test.
# Both install what is missing first (scripts/setup): `make run` what building and
# running need, `make test` (and `make bench`, `make lint`) what the tests need too.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ARGS ?=
BIVERA := $(BUILD)/shell/bivera
# Where `make install` puts Bivera; DESTDIR stages it under another root.
PREFIX ?= /usr/local
DESTDIR ?=
# What scripts/setup installs, and whether the build must have its tests; the
# targets that test say so below, for themselves and what they depend on.
SETUP_FOR = run
TEST_FLAGS =
test bench lint: SETUP_FOR = test
test bench: TEST_FLAGS = -DBIVERA_TESTS=ON

.PHONY: setup configure build test run bench fuzz sanitize lint format examples clean install deb

setup:
	@bash scripts/setup $(SETUP_FOR)

configure: setup
	cmake -S . -B $(BUILD) $(TEST_FLAGS) $(CMAKE_FLAGS)

build: configure
	@if [ -f scripts/build-page.mjs ]; then npm run --silent build; fi
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Both executables, the desktop entry, icons, metainfo and manual page under PREFIX.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package (CPack), in $(BUILD)/: install it with apt install ./bivera_*.deb.
deb: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/bivera_*.deb

# With a display, the desktop window; without one, the same page for a browser.
run: build
	@if [ -x $(BIVERA) ] && [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  $(BIVERA) $(ARGS); \
	elif [ -x $(BIVERA) ] && $(BIVERA) --help 2>/dev/null | grep -q serve; then \
	  echo "Nessuno schermo: avvio la pagina per un browser (bivera serve)."; $(BIVERA) serve; \
	else \
	  $(BIVERA) compare examples/original.txt examples/revised.txt; \
	fi

bench: build
	bash bench/run

# Every fuzz target under Clang with ASan and UBSan, FUZZ_SECONDS each (default 60);
# prints runs and coverage per target (scripts/fuzz).
fuzz: setup
	bash scripts/fuzz

# The C++ and shell tests built with Clang, ASan and UBSan (build-sanitize/).
sanitize: setup
	CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBIVERA_SANITIZE=ON -DBIVERA_DESKTOP=OFF -DBIVERA_BENCH=OFF
	@if [ -f scripts/build-page.mjs ]; then npm run --silent build; fi
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS) -E e2e

lint: setup
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	@if [ -f package.json ]; then npm run --silent typecheck; fi

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

examples:
	bash scripts/make-examples

clean:
	rm -rf $(BUILD)
