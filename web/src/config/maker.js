// The maker's addresses. The server and the e-mail address are build
// settings (see web/.env); the paths on the server are fixed.
const site = (import.meta.env.VITE_ZELVIO_SITE || 'https://www.example.com').replace(/\/+$/, '')

export const WEBSITE_URL = site
export const HELP_URL = `${site}/products/zelvio/help/`
export const SUPPORT_URL = `${site}/support/`
export const DEFAULT_UPLOAD_URL = `${site}/api/upload`
export const SUPPORT_EMAIL = import.meta.env.VITE_ZELVIO_EMAIL || 'support@example.com'
