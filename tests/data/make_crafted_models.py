"""Writes the crafted wound models of the tests (run with the onnx package from PyPI):

  divide_by_zero.onnx  a convolution of group 0, which makes OpenCV 4.6's importer divide by
                       zero (SIGFPE)
  nan_output.onnx      probabilities plus a constant NaN: not a number anywhere
  nan_on_black.onnx    0.5 everywhere, plus 0 x log(green), which is NaN where a pixel's green
                       is 0 (a letterboxed photo's black bands) and nowhere on the reference
                       canvas, whose every channel is above 0
  red_is_wound.onnx    wound wherever red outweighs green and blue together: a whole frame of
                       red is one wound that fills the photo

Each takes "image", 1 x 3 x 320 x 320, and gives "wound", 1 x 1 x 320 x 320.
"""

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def model(nodes, initializers):
    image = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 320, 320])
    wound = helper.make_tensor_value_info("wound", TensorProto.FLOAT, [1, 1, 320, 320])
    graph = helper.make_graph(nodes, "crafted", [image], [wound], initializer=initializers)
    made = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    made.ir_version = 6
    return made


def tensor(name, values):
    return numpy_helper.from_array(np.asarray(values, np.float32), name)


def one_channel(name, weights):
    return tensor(name, np.reshape(weights, (1, 3, 1, 1)))


onnx.save(model([helper.make_node("Conv", ["image", "w", "b"], ["c"], kernel_shape=[1, 1], group=0),
                 helper.make_node("Sigmoid", ["c"], ["wound"])],
                [one_channel("w", [0.1, 0.1, 0.1]), tensor("b", [0.0])]),
          "divide_by_zero.onnx")

onnx.save(model([helper.make_node("Conv", ["image", "w", "b"], ["c"], kernel_shape=[1, 1]),
                 helper.make_node("Sigmoid", ["c"], ["p"]),
                 helper.make_node("Add", ["p", "nan"], ["wound"])],
                [one_channel("w", [0.1, 0.1, 0.1]), tensor("b", [0.0]), tensor("nan", [np.nan])]),
          "nan_output.onnx")

onnx.save(model([helper.make_node("Conv", ["image", "zero", "b"], ["c"], kernel_shape=[1, 1]),
                 helper.make_node("Sigmoid", ["c"], ["half"]),
                 helper.make_node("Conv", ["image", "green", "b"], ["g"], kernel_shape=[1, 1]),
                 helper.make_node("Log", ["g"], ["log"]),
                 helper.make_node("Mul", ["log", "nought"], ["nothing"]),
                 helper.make_node("Add", ["half", "nothing"], ["wound"])],
                [one_channel("zero", [0.0, 0.0, 0.0]), one_channel("green", [0.0, 1.0, 0.0]),
                 tensor("b", [0.0]), tensor("nought", [0.0])]),
          "nan_on_black.onnx")

onnx.save(model([helper.make_node("Conv", ["image", "redness", "b"], ["c"], kernel_shape=[1, 1]),
                 helper.make_node("Sigmoid", ["c"], ["wound"])],
                [one_channel("redness", [12.0, -12.0, -12.0]), tensor("b", [-3.0])]),
          "red_is_wound.onnx")
