# Rebuilds every S-record file in SRC (NAME.s19, .s28, .s37, .srec, .mot)
# as OUT/NAME.bin (the raw image) and OUT/NAME.s19 (the normalised
# S-records), any number of runs at a time; -O keeps each run's console
# lines together:
#
#   make -f examples/parallel.mk -j8 -O SRC=firmware OUT=images
#
# romtidy always writes its binary as out.bin in the current directory, so
# two runs in one directory would race for it.  Here each run has a
# directory of its own, and its two files are then moved to the names the
# rule declares; a run that fails leaves nothing in OUT.  ROMTIDY is a
# command on PATH or any path to the tool, relative ones included.

ROMTIDY ?= romtidy
SRC ?= .
OUT ?= out

ifeq ($(wildcard $(SRC)/.),)
$(error SRC=$(SRC) is not a directory)
endif
ifeq ($(abspath $(SRC)),$(abspath $(OUT)))
$(error OUT must not be SRC: the normalised files would replace their inputs)
endif

# A path with a slash is taken from here, as the run starts elsewhere.
tool := $(if $(findstring /,$(ROMTIDY)),$(abspath $(ROMTIDY)),$(ROMTIDY))
kinds := s19 s28 s37 srec mot
inputs := $(foreach k,$(kinds),$(wildcard $(SRC)/*.$(k)))
images := $(foreach i,$(inputs),$(OUT)/$(basename $(notdir $(i))).bin)

all: $(images)

# Both targets come from one run; the run's directory goes whether the
# run succeeds or not.
define rule
$(OUT)/%.bin $(OUT)/%.s19: $(SRC)/%.$(1) | $(OUT)
	@rm -rf $(OUT)/$$*.run && mkdir $(OUT)/$$*.run
	(cd $(OUT)/$$*.run && $(tool) $$(abspath $$<) tidy.s19) || \
	    { rm -rf $(OUT)/$$*.run; exit 1; }
	mv $(OUT)/$$*.run/tidy.s19 $(OUT)/$$*.s19
	mv $(OUT)/$$*.run/out.bin $(OUT)/$$*.bin
	rmdir $(OUT)/$$*.run
endef
$(foreach k,$(kinds),$(eval $(call rule,$(k))))

$(OUT):
	mkdir -p $@

.PHONY: all
