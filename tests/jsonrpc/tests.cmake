# JSON-RPC tests: the exported symbol is read from libtavrix.so itself.

add_dependencies(test_jsonrpc tavrix)
