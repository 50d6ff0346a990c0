// libzelvar.so se compone de los objetos de zelvar_cliente (enlazados enteros); este fichero
// solo le da a CMake una fuente propia. Lo exportado lo fija exporta.map.
