"""The protected resource store's enciphering and index code, shared by the scripts that write
into it: the functions of make-array-descriptions.py, loaded as a module (its file name is not a
module name)."""

import importlib.util
import os


def resources_module():
    here = os.path.dirname(os.path.abspath(__file__))
    found = importlib.util.spec_from_file_location("array_descriptions",
                                                  os.path.join(here, "make-array-descriptions.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module
