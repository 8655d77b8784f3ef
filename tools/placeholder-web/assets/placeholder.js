// Stands in for the web UI in a build configured with ZELVIO_PLACEHOLDER_WEB=ON. The program
// knows such a build by this file's path and warns at start.
document.getElementById('app').dataset.ready = 'true'
