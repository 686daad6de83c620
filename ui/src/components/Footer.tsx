import { Lock, Monitor, Zap } from 'lucide-react';

export default function Footer() {
  return (
    <footer className="footer-strip">
      <span className="footer-item">
        <Zap size={14} aria-hidden="true" />
        Fast Processing
      </span>
      <span className="footer-item">
        <Lock size={14} aria-hidden="true" />
        Private &amp; Secure
      </span>
      <span className="footer-item">
        <Monitor size={14} aria-hidden="true" />
        Works Offline
      </span>
    </footer>
  );
}
