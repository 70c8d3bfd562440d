"""The digital lines: the input word, and the output word with the outputs enabled once per open."""

import pytest

import quovex
from quovex import Kind


@pytest.mark.parametrize("kind", list(Kind))
@pytest.mark.parametrize("word", [0x0000, 0x0001, 0xA5C3, 0xFFFF])
def test_outputs_read_back_through_the_inputs(open_kind, sim, kind, word):
    # The simulated module's inputs are wired to its outputs unless a test sets them.
    m = open_kind(kind)
    m.write_digital_outputs(word)
    assert m.read_digital_inputs() == word


def test_outputs_are_enabled_once_per_open(open_kind, sim):
    m = open_kind(Kind.E140)
    m.write_digital_outputs(1)
    m.write_digital_outputs(2)
    assert sim.CallCount(Kind.E140, sim.OP_ENABLE_TTL_OUTPUTS) == 1
    assert sim.CallCount(Kind.E140, sim.OP_WRITE_TTL_OUTPUTS) == 2
    m = quovex.open_module()
    m.write_digital_outputs(3)
    assert sim.CallCount(Kind.E140, sim.OP_ENABLE_TTL_OUTPUTS) == 2


def test_failed_enable_raises_and_is_retried(open_kind, sim):
    m = open_kind(Kind.E154)
    sim.FailNthCall(Kind.E154, sim.OP_ENABLE_TTL_OUTPUTS, 1)
    with pytest.raises(quovex.QuovexError, match="QX_SetOutputState: EnableTtlOutputs failed in the vendor library"):
        m.write_digital_outputs(0x10)
    m.write_digital_outputs(0x10)
    assert sim.CallCount(Kind.E154, sim.OP_ENABLE_TTL_OUTPUTS) == 2
    assert m.read_digital_inputs() == 0x10


def test_failed_read_raises_naming_the_call(open_kind, sim):
    m = open_kind(Kind.E2010)
    sim.FailAlways(Kind.E2010, sim.OP_READ_TTL_INPUTS)
    with pytest.raises(quovex.QuovexError) as failure:
        m.read_digital_inputs()
    assert failure.value.function == "QX_GetInputState"


@pytest.mark.parametrize("word", [-1, 0x10000])
def test_output_word_must_fit_sixteen_bits(open_kind, sim, word):
    m = open_kind(Kind.E440)
    with pytest.raises(ValueError, match="state"):
        m.write_digital_outputs(word)
    assert sim.CallCount(Kind.E440, sim.OP_WRITE_TTL_OUTPUTS) == 0


@pytest.mark.parametrize("inputs", [0x0000, 0x8001, 0xFFFF])
def test_inputs_driven_apart_from_the_outputs(open_kind, sim, inputs):
    m = open_kind(Kind.E440)
    m.write_digital_outputs(0x5555)
    assert sim.SetTtlInputs(0, inputs) == 1
    assert m.read_digital_inputs() == inputs  # 0 is a reading like any other
    assert sim.TtlOutputs(0) == 0x5555 and sim.TtlOutputsEnabled(0) == 1
