// Stands in for the web UI when the web build is not set up (no node_modules in web/).
document.getElementById('app').dataset.ready = 'true'
