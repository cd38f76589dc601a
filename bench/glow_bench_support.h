// The Glow message the codec benchmarks time: one node with 10,000 integer parameters
// (identifier "Gain 00000".., value, minimum, maximum, read-write access).
#pragma once

#include <cstdio>
#include <utility>

#include "ember/glow_codec.h"

namespace bench {

inline constexpr int kGlowParameters = 10'000;

inline SGlowRoot GlowTreeOf10000Parameters()
{
    SGlowRoot root;
    SGlowElement node = SGlowElement::Node(0);
    node.identifier = "Parameters";
    char name[32];
    for (int i = 0; i < kGlowParameters; ++i)
    {
        SGlowElement parameter = SGlowElement::Parameter(i);
        parameter.parameter.emplace();
        parameter.parameter->number = i;
        std::snprintf(name, sizeof name, "Gain %05d", i);
        parameter.parameter->identifier = name;
        parameter.parameter->value = SEmberPlus_Value::Integer(i - 5000);
        parameter.parameter->minimum = SEmberPlus_Value::Integer(-32768);
        parameter.parameter->maximum = SEmberPlus_Value::Integer(32767);
        parameter.parameter->access = 3;  // read and write
        node.AddChild(std::move(parameter));
    }
    root.elements.push_back(std::move(node));
    return root;
}

}  // namespace bench
