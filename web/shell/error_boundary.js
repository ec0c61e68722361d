// ErrorBoundary: an error while drawing any screen shows this card instead of the screens; the
// store and the database are untouched.
import { Component } from 'preact';
import { html } from '../html.js';

export class ErrorBoundary extends Component {
  constructor() {
    super();
    this.state = { error: null };
  }

  componentDidCatch(error, info) {
    console.error('Unhandled UI error:', error, info?.componentStack ?? '');
    this.setState({ error });
  }

  render({ children }, { error }) {
    if (!error) return children;
    return html`
      <main class="centred">
        <section class="card narrow" role="alert">
          <p class="warning-icon" aria-hidden="true">⚠</p>
          <h1>Something went wrong</h1>
          <p>The till hit an unexpected error. Your data is safe - it is stored locally and this did not affect any completed sale. You can try again or reload.</p>
          <p class="small">${String(error?.message ?? error)}</p>
          <div class="actions">
            <button type="button" class="secondary" onClick=${() => this.setState({ error: null })}>Try again</button>
            <button type="button" class="primary" onClick=${() => location.reload()}>Reload till</button>
          </div>
        </section>
      </main>`;
  }
}
